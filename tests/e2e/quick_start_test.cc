// The quick start of README.md, run as its reader runs it, so that the recipe cannot drift away
// from the programs: every command of the section is read from the README and run as written,
// and what the section says one sees is checked against what the programs show.
//
// The section marks each of its blocks with an HTML comment that a reader of the rendered page
// does not see, "<!-- quick start: NAME -->", followed by an indented code block. Commands are
// split into words at spaces (the recipe uses no quoting); the passcode command, a shell
// redirection, runs through sh. The only changes made to the README's text are those of the
// table in Substitutions() (free ports for the fixed ones, the stand-in gateway for the public
// one, the passcode of the call for the placeholder, the test's audio for the sound card) and two
// additions for direwolf: "AGWPORT 0" in its configuration (its other network port, a fixed one,
// stays closed) and the arguments that make it read the test's audio from standard input.
// build/tarvane stands for the binary under test. A command that the table leaves pointing
// anywhere but loopback (a gateway or client address changed in the README) fails the test
// rather than being run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// The README's text and the test's text for it.
struct Substitution {
  std::string readme;
  std::string test;
};

// The text with every occurrence of a README text replaced, in one pass from left to right (so
// a port the test picked is never taken for another README port), the earlier entry first
// where two begin at the same place.
std::string Substitute(std::string_view text, const std::vector<Substitution>& map) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Substitution* hit = nullptr;
    for (const Substitution& entry : map) {
      if (text.substr(at).starts_with(entry.readme)) {
        hit = &entry;
        break;
      }
    }
    if (hit == nullptr) {
      out += text[at++];
      continue;
    }
    out += hit->test;
    at += hit->readme.size();
  }
  return out;
}

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < command.size();) {
    std::size_t end = command.find(' ', at);
    if (end == std::string::npos) end = command.size();
    if (end > at) words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The value that follows the option among the words; "" when there is none.
std::string OptionValue(const std::vector<std::string>& words, std::string_view option) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == option) return words[i + 1];
  }
  return "";
}

// What the stand-in gateway calls itself in its answers.
constexpr char kGatewayCall[] = "T2TEST";

class QuickStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string readme = ReadFile(SourceDir() + "/README.md");
    const std::size_t start = readme.find("\n## Quick start");
    ASSERT_NE(start, std::string::npos) << "README.md has no section \"## Quick start\"";
    section_ = readme.substr(start, readme.find("\n## ", start + 1) - start);
    const std::vector<int> ports = FreeTcpPorts(3);
    tcpPort_ = std::to_string(ports[0]);
    webPort_ = std::to_string(ports[1]);
    gatewayPort_ = ports[2];
    // direwolf takes server ports up to 49151 only; this range is also below the kernel's
    // ephemeral ports, so no client's own port can have it.
    kissPort_ = std::to_string(FreeTcpPortIn(20000, 32767));
    ASSERT_GT(ports[0], 0);
    ASSERT_GT(ports[1], 0);
    ASSERT_GT(gatewayPort_, 0);
    ASSERT_NE(kissPort_, "-1");
  }

  // Everything the test changes in the README's text. The passcode placeholder is replaced only
  // with replacePasscode, since one test runs it as written.
  std::vector<Substitution> Substitutions(bool replacePasscode, const std::string& call) const {
    const std::string gateway = "127.0.0.1 " + std::to_string(gatewayPort_);
    std::vector<Substitution> map = {
        // The server names the address a gateway name gave; a numeric gateway has none.
        {"rotate.aprs2.net 14580 (192.0.2.10)", gateway},
        {"rotate.aprs2.net 14580", gateway},
        {"14580", tcpPort_},
        {"14501", webPort_},
        {"8001", kissPort_},
        // Audio from the test on standard input, and none out: nothing goes on the air.
        {"ADEVICE default", "ADEVICE stdin null"},
    };
    if (replacePasscode) map.push_back({"YOUR-PASSCODE", std::to_string(AprsPasscode(call))});
    return map;
  }

  // The lines of the block behind the marker, without their indent, as the README has them.
  std::vector<std::string> Block(std::string_view name) const {
    const std::string marker = "<!-- quick start: " + std::string(name) + " -->\n";
    std::vector<std::string> lines;
    std::size_t at = section_.find(marker);
    if (at == std::string::npos) return lines;
    at += marker.size();
    while (at < section_.size() && section_[at] == '\n') ++at;
    while (at < section_.size() && section_.compare(at, 4, "    ") == 0) {
      std::size_t end = section_.find('\n', at);
      if (end == std::string::npos) end = section_.size();
      lines.push_back(section_.substr(at + 4, end - at - 4));
      at = end + 1;
    }
    return lines;
  }

  // The one line of a block.
  ::testing::AssertionResult OneLine(std::string_view name, std::string& line) const {
    const std::vector<std::string> lines = Block(name);
    if (lines.size() != 1) {
      return ::testing::AssertionFailure()
             << "the quick start's block \"" << name << "\" should be one line; it has "
             << lines.size() << ":\n"
             << section_;
    }
    line = lines[0];
    return ::testing::AssertionSuccess();
  }

  // The section holds the text, which may run over a line end of the section.
  ::testing::AssertionResult Says(const std::string& text) const {
    std::string flowing = section_;
    std::replace(flowing.begin(), flowing.end(), '\n', ' ');
    if (flowing.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the quick start does not say " << text;
  }
  // The section quotes the text inline, as `text`.
  ::testing::AssertionResult Quotes(std::string_view text) const {
    return Says("`" + std::string(text) + "`");
  }

  // The tarvane command of the recipe as its words, the program name first.
  ::testing::AssertionResult ServerCommand(bool replacePasscode, std::vector<std::string>& words,
                                           std::string& call) const {
    std::string command;
    ::testing::AssertionResult found = OneLine("tarvane", command);
    if (!found) return found;
    call = OptionValue(Words(command), "-s");
    words = Words(Substitute(command, Substitutions(replacePasscode, call)));
    if (words.empty() || words[0] != "build/tarvane") {
      return ::testing::AssertionFailure()
             << "the command does not start build/tarvane: " << command;
    }
    // A command the table does not cover would reach out to the network: it is not run.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      const bool loopback = words[i + 1] == "127.0.0.1" || words[i + 1].starts_with("127.0.0.1:");
      if ((words[i] == "-g" || words[i] == "-K") && !loopback) {
        return ::testing::AssertionFailure()
               << words[i] << " " << words[i + 1]
               << " is not on loopback after the substitutions: " << command;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Runs the passcode command in the directory, through sh for its redirection.
  ::testing::AssertionResult WritePasscode(bool replacePasscode, const std::string& call,
                                           const std::string& dir) const {
    std::string command;
    ::testing::AssertionResult found = OneLine("passcode", command);
    if (!found) return found;
    Program shell;
    Program::Options options;
    options.workDir = dir;
    if (!shell.Start({"sh", "-c", Substitute(command, Substitutions(replacePasscode, call))},
                     options)) {
      return ::testing::AssertionFailure() << shell.error();
    }
    ExitInfo exit;
    if (!shell.WaitForExit(exit) || !exit.exited || exit.status != 0) {
      return ::testing::AssertionFailure() << command << " failed: " << shell.Output();
    }
    return ::testing::AssertionSuccess();
  }

  std::string section_;
  std::string tcpPort_, webPort_, kissPort_;
  int gatewayPort_ = -1;
};

// What the section says of the passcode: the placeholder as written stops the server, in the
// file as on the command line, and a server without -p or with a number that is not the
// passcode of its call starts but warns that its uplink will not be verified.
TEST_F(QuickStart, ThePlaceholderIsRefusedAndAMissingOrWrongPasscodeWarnedOf) {
  std::vector<std::string> command;
  std::string call;
  ASSERT_TRUE(ServerCommand(false, command, call));
  const std::vector<std::string> args(command.begin() + 1, command.end());
  const std::string file = OptionValue(args, "-p");
  ASSERT_NE(file, "") << "the command has no -p";
  std::string withoutPasscode;
  ASSERT_TRUE(OneLine("without -p", withoutPasscode));
  withoutPasscode = Substitute(withoutPasscode, Substitutions(false, call));
  const std::string wrongNumber = std::to_string((AprsPasscode(call) + 1) % 32768);

  struct Case {
    const char* name;
    std::string quote;     // what the section quotes inline, "" for none
    std::string passcode;  // the value of -p; "" drops -p
    std::string fileText;  // what the passcode file holds; "": what the recipe writes
    bool refused;          // ends at once with status 9 and the console, else warns first
    std::string console;   // the whole console when refused, else the start of its first line
  };
  const Case kCases[] = {
      {"the placeholder in the file", "invalid passcode error abort", file, "", true,
       "invalid passcode error abort\n"},
      {"the placeholder on the command line", "-p passcode or passwordfile error abort",
       "YOUR-PASSCODE", "", true, "-p passcode or passwordfile error abort\n"},
      {"no -p", "", "", "", false, withoutPasscode},
      {"another number in the file", "uplink passcode -p is not the passcode of " + call + ": ...",
       file, wrongNumber + "\n", false,
       "uplink passcode -p is not the passcode of " + call + ": the gateways will take " + call +
           " as unverified"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.quote.empty()) {
      EXPECT_TRUE(Quotes(c.quote));
    }
    if (!c.passcode.empty() && c.passcode != file) {
      EXPECT_TRUE(Quotes("-p " + c.passcode));
    }
    std::vector<std::string> run;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-p") {
        if (!c.passcode.empty()) run.insert(run.end(), {"-p", c.passcode});
        ++i;
        continue;
      }
      run.push_back(args[i]);
    }
    Server server;
    ASSERT_TRUE(WritePasscode(false, call, server.dir()));
    if (!c.fileText.empty()) {
      ASSERT_TRUE(WriteFile(server.File(file), c.fileText));
    }
    ASSERT_TRUE(server.Start(run)) << server.error();
    if (c.refused) {
      ExitInfo exit;
      ASSERT_TRUE(server.WaitForExit(exit)) << server.Console();
      EXPECT_TRUE(exit.exited && exit.status == 9) << server.Console();
      EXPECT_EQ(server.Console(), c.console);
      continue;
    }
    ASSERT_TRUE(server.WaitForConsole("T:start ")) << server.Console();
    EXPECT_EQ(Lines(server.Console()).front().rfind(c.console, 0), 0u) << server.Console();
  }
}

// The whole recipe: direwolf decodes a frame from the air, the server gates it to the stand-in
// gateway, which verifies the passcode, and serves it to the local client; the console, the log
// and the status page show what the section says they show.
TEST_F(QuickStart, TheRecipeGatesWhatDirewolfHears) {
  std::string direwolfPath, genPackets, ncPath;
  ASSERT_TRUE(NeedProgram("direwolf", "direwolf", direwolfPath));
  ASSERT_TRUE(NeedProgram("gen_packets", "direwolf", genPackets));
  ASSERT_TRUE(NeedProgram("nc", "netcat-openbsd", ncPath));
  std::vector<std::string> command;
  std::string call;
  ASSERT_TRUE(ServerCommand(true, command, call));
  const std::vector<Substitution> map = Substitutions(true, call);

  // The frame on the air is the one the section shows the client receiving, without the
  // server's q construct.
  const std::vector<std::string> received = Block("received");
  ASSERT_FALSE(received.empty()) << section_;
  const std::string gated = received.back();
  const std::string q = ",qAR," + call;
  const std::size_t qAt = gated.find(q + ":");
  ASSERT_NE(qAt, std::string::npos) << "no " << q << " in " << gated;
  const std::string heard = gated.substr(0, qAt) + gated.substr(qAt + q.size());
  TempDir air;
  ASSERT_TRUE(air.ok());
  std::string samples;
  ASSERT_TRUE(FramesAsAudio(genPackets, air, heard, samples));

  // 1. direwolf with the section's configuration lines, reading the test's audio.
  const std::vector<std::string> conf = Block("direwolf.conf");
  ASSERT_FALSE(conf.empty()) << section_;
  std::string confText;
  for (const std::string& line : conf) {
    // direwolf's own igate would log in to the network: the recipe leaves it out.
    ASSERT_FALSE(line.starts_with("IGSERVER")) << line;
    confText += Substitute(line, map) + "\n";
  }
  ASSERT_TRUE(WriteFile(air.File("direwolf.conf"), confText + "AGWPORT 0\n"));
  std::string direwolfCommand;
  ASSERT_TRUE(OneLine("direwolf", direwolfCommand));
  std::vector<std::string> direwolf = Words(Substitute(direwolfCommand, map));
  ASSERT_FALSE(direwolf.empty());
  ASSERT_EQ(direwolf[0], "direwolf");
  direwolf[0] = direwolfPath;
  // 16-bit samples at 44100 Hz from standard input ("-"), no colours in its output.
  direwolf.insert(direwolf.end(), {"-r", "44100", "-t", "0", "-"});
  Program modem;
  Program::Options modemOptions;
  modemOptions.workDir = air.path();
  modemOptions.inputPipe = true;
  ASSERT_TRUE(modem.Start(direwolf, modemOptions)) << modem.error();
  const std::string ready = "Ready to accept KISS TCP client application 0 on port 8001";
  EXPECT_TRUE(Quotes(ready));
  ASSERT_TRUE(modem.WaitForOutput(Substitute(ready, map), Millis{20000})) << modem.Output();

  // 2. and 3. The passcode file and the server, with the stand-in gateway listening.
  TcpListener gateway;
  ASSERT_TRUE(gateway.Listen(gatewayPort_));
  Server server;
  ASSERT_TRUE(WritePasscode(true, call, server.dir()));
  ASSERT_TRUE(StartServer(server, std::vector<std::string>(command.begin() + 1, command.end()),
                          {std::stoi(tcpPort_), std::stoi(webPort_)}));
  ASSERT_TRUE(server.WaitForConsole("T:radio input 127.0.0.1:" + kissPort_ + " connected"))
      << server.Console();

  // 4. The local client logs in.
  std::string clientCommand, login;
  ASSERT_TRUE(OneLine("client", clientCommand));
  ASSERT_TRUE(OneLine("login", login));
  std::vector<std::string> nc = Words(Substitute(clientCommand, map));
  ASSERT_FALSE(nc.empty());
  ASSERT_EQ(nc[0], "nc");
  nc[0] = ncPath;
  // Options, the loopback address and the port: nothing that could reach out.
  for (std::size_t i = 1; i < nc.size(); ++i) {
    ASSERT_TRUE(nc[i].starts_with("-") || nc[i] == "127.0.0.1" || nc[i] == tcpPort_)
        << clientCommand;
  }
  Program client;
  Program::Options clientOptions;
  clientOptions.inputPipe = true;
  ASSERT_TRUE(client.Start(nc, clientOptions)) << client.error();
  ASSERT_TRUE(client.WriteInput(Substitute(login, map) + "\n"));
  ASSERT_GE(received.size(), 2u) << section_;
  ASSERT_TRUE(client.WaitForOutput(Substitute(received[received.size() - 2], map) + "\r\n"))
      << client.Output();

  // The frame from the air opens the uplink. The stand-in gateway answers the login as the
  // network does: verified only with the passcode of the call.
  ASSERT_TRUE(modem.WriteInput(samples + std::string(44100 * 2, '\0'))) << modem.Output();
  Client uplink;
  ASSERT_TRUE(gateway.Accept(uplink, Millis{20000})) << "no uplink; direwolf:\n"
                                                     << modem.Output() << "\nserver console:\n"
                                                     << server.Console();
  ASSERT_TRUE(uplink.ReadUntil("\r\n")) << uplink.data();
  const std::string loginLine = uplink.data().substr(0, uplink.data().find("\r\n"));
  const std::vector<std::string> loginWords = Words(loginLine);
  const bool verified = loginWords.size() >= 4 && loginWords[0] == "user" &&
                        loginWords[1] == call && loginWords[2] == "pass" &&
                        loginWords[3] == std::to_string(AprsPasscode(call));
  EXPECT_TRUE(verified) << "the server logged in with " << loginLine;
  ASSERT_TRUE(uplink.Send("# logresp " + call + (verified ? " verified" : " unverified") +
                          ", server " + kGatewayCall + "\r\n"));
  EXPECT_TRUE(uplink.ReadUntil(gated + "\r\n", Millis{10000})) << uplink.data();

  // 5. What one sees: the client's lines in their order, ...
  std::size_t at = 0;
  for (const std::string& line : received) {
    const std::string want = Substitute(line, map) + "\r\n";
    ASSERT_TRUE(client.WaitForOutput(want, Millis{10000})) << client.Output();
    const std::size_t found = client.Output().find(want, at);
    ASSERT_NE(found, std::string::npos) << "out of order: " << want << client.Output();
    at = found + want.size();
  }

  // ... the console's lines, no more and no fewer (the two inputs come in the order of their
  // events, which the test does not fix), each also in the log behind its date, ...
  std::vector<std::string> want;
  for (const char* block : {"console", "uplink"}) {
    const std::vector<std::string> lines = Block(block);
    ASSERT_FALSE(lines.empty()) << "no block " << block << " in\n" << section_;
    for (const std::string& line : lines) want.push_back(Substitute(line, map));
  }
  if (!HasIpv6Loopback()) {
    for (std::string& line : want) {
      const std::string listening = "T:listening on port ";
      if (line.starts_with(listening) && line.ends_with(" IPv6")) {
        line = "T:cant bind to port " + line.substr(listening.size()) +
               ": no such IP version on this system";
      }
    }
  }
  ASSERT_TRUE(server.WaitForConsole(want.back())) << server.Console();
  std::vector<std::string> lines = Lines(server.Console());
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(lines, sorted) << server.Console();
  EXPECT_EQ(Lines(server.Console()).front(), want.front()) << server.Console();
  const std::string logFile = OptionValue(command, "-l").substr(2);
  std::string log;
  ASSERT_TRUE(WaitForFileText(server.File(logFile), " " + want.back() + "\n", kWait, &log)) << log;
  for (const std::string& line : want) {
    EXPECT_NE(log.find(" " + line + "\n"), std::string::npos) << line << " is not in\n" << log;
  }

  // ... and the status page, whose table of stations heard names the station.
  const std::string table = "Stations heard on the radio";
  EXPECT_TRUE(Says("*" + table + "*"));
  Client browser;
  ASSERT_TRUE(browser.Connect(std::stoi(webPort_)));
  ASSERT_TRUE(browser.Send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(browser.ReadUntilClosed());
  const std::string page = browser.data();
  const std::size_t tableAt = page.find(table);
  ASSERT_NE(tableAt, std::string::npos) << page;
  EXPECT_NE(page.find(">" + heard.substr(0, heard.find('>')) + "<", tableAt), std::string::npos)
      << page.substr(tableAt);

  modem.CloseInput();
  ExitInfo exit;
  EXPECT_TRUE(modem.WaitForExit(exit, Millis{10000})) << modem.Output();
}

}  // namespace
}  // namespace e2e
