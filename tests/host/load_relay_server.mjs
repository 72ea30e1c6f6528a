// Local server for the relay load test, on 127.0.0.1. Usage: node load_relay_server.mjs <port file> <calls>
//   GET  /go?round=N     held until the test POSTs /__go (the page starts round N when it is answered)
//   POST /relay?...&i=K  held until <calls> relays of the round are waiting, then all are answered "answer K";
//                        prints "held N <count>" when a round is complete and "answered N" after answering
//   POST /__go           answers the waiting /go
//   POST /__release      answers the held relays
import http from 'node:http';
import fs from 'node:fs';

const [portFile, callsText] = process.argv.slice(2);
const calls = Number(callsText);
let goWaiting = [];
let held = [];
let round = 0;

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  req.resume();
  req.on('end', () => {
    if (url.pathname === '/go') {
      round = Number(url.searchParams.get('round'));
      goWaiting.push(res);
    } else if (url.pathname === '/relay') {
      held.push({ res, i: url.searchParams.get('i') });
      if (held.length === calls) console.log(`held ${round} ${held.length}`);
    } else if (url.pathname === '/__go') {
      for (const r of goWaiting.splice(0)) {
        r.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
        r.end('go');
      }
      res.end();
    } else if (url.pathname === '/__release') {
      const batch = held.splice(0);
      for (const { res: r, i } of batch) {
        r.writeHead(200, { 'Content-Type': 'text/plain' });
        r.end('answer ' + i);
      }
      console.log(`answered ${round} ${batch.length}`);
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
});
server.maxConnections = calls + 100;
server.keepAliveTimeout = 1000;
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
