// An APRS-IS client built on the js-aprs-is library, run by the end-to-end tests against a
// running server:
//
//   node aprs_is_client.js PORT CALL PASSCODE FILTER SEND AWAIT [REFUSE]
//
// It connects to 127.0.0.1:PORT, logs in through the library with CALL, PASSCODE and the
// filter text FILTER, and waits for the server to answer the login as verified. Then it sends the
// frame SEND and prints "logged in", so the test knows that it may send its own frame now, and
// waits for the line AWAIT to arrive. A line REFUSE (a frame the filter must keep away) arriving
// first is a failure. Exit status 0 when AWAIT came, 1 with a message on every failure,
// including the overall time limit.
'use strict';

const { ISSocket } = require('js-aprs-is');

const kTimeLimitMs = 20000;

function fail(message) {
  console.log(`FAIL: ${message}`);
  process.exit(1);
}

const [port, call, passcode, filter, frame, awaited, refused] = process.argv.slice(2);
if (!port || !call || !passcode || !filter || !frame || !awaited) {
  fail('usage: node aprs_is_client.js PORT CALL PASSCODE FILTER SEND AWAIT [REFUSE]');
}

setTimeout(() => fail(`no "${awaited}" within ${kTimeLimitMs} ms`), kTimeLimitMs).unref();

const socket = new ISSocket('e2e-node 1.0', '127.0.0.1', Number(port), call, Number(passcode),
                            true, undefined, filter);
const sent = new Set();  // the library reports its own lines as packets too
let verified = false;

socket.on('error', (error) => fail(`socket error: ${error.message}`));
socket.on('close', () => fail('the server closed the connection'));

socket.on('packet', (line) => {
  if (sent.has(line)) {
    sent.delete(line);
    return;
  }
  console.log(`received: ${line}`);
  if (!verified) {
    if (!line.startsWith('# logresp ')) return;
    if (!line.startsWith(`# logresp ${call} verified, server `)) fail(`login refused: ${line}`);
    verified = true;
    sent.add(frame);
    socket.send(frame);
    console.log('logged in');
    return;
  }
  if (refused && line === refused) fail(`received a frame outside the filter: ${line}`);
  if (line === awaited) {
    console.log('done');
    socket.removeAllListeners('close');
    socket.destroy();
    process.exit(0);
  }
});

socket.connect(() => {
  const login = `user ${call} pass ${passcode} vers e2e-node 1.0 filter ${filter}`;
  sent.add(login);
  socket.sendLogin();
});
