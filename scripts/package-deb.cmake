# Builds the Debian package of tarvane in a build tree that holds the server and nothing else:
# configured for /usr without tests and benchmarks, only the server target built, and cpack
# told not to build everything first (the fuzz replays would come with it). Run by the
# package-deb target, or by hand:
#   cmake -DSOURCE_DIR=. -DBINARY_DIR=build-deb -DOUTPUT_DIR=. -P scripts/package-deb.cmake
# COMPILER and LAUNCHER (ccache, say) are passed on when given. The build runs as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL in the environment says, else one per processor.
foreach(required SOURCE_DIR BINARY_DIR OUTPUT_DIR)
  if(NOT ${required})
    message(FATAL_ERROR "package-deb.cmake needs -D${required}=...")
  endif()
endforeach()

set(configure_args
  -S ${SOURCE_DIR} -B ${BINARY_DIR}
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_INSTALL_PREFIX=/usr
  -DTARVANE_TESTS=OFF
  -DTARVANE_BENCHMARKS=OFF
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
if(COMPILER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER=${COMPILER})
endif()
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()

if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "package-deb: ${what} failed (${status})")
  endif()
endfunction()

file(MAKE_DIRECTORY ${BINARY_DIR})
file(GLOB old_packages ${BINARY_DIR}/*.deb)
if(old_packages)
  file(REMOVE ${old_packages})
endif()
run(configure ${CMAKE_COMMAND} ${configure_args})
run(build ${CMAKE_COMMAND} --build ${BINARY_DIR} --target tarvane --parallel ${jobs})
run(cpack ${CMAKE_CPACK_COMMAND} -G DEB)
file(GLOB packages ${BINARY_DIR}/*.deb)
if(NOT packages)
  message(FATAL_ERROR "package-deb: cpack wrote no .deb")
endif()
file(COPY ${packages} DESTINATION ${OUTPUT_DIR})
foreach(package ${packages})
  get_filename_component(name ${package} NAME)
  message(STATUS "package: ${OUTPUT_DIR}/${name}")
endforeach()
