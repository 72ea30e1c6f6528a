// The request that asks the gateway for a reply. A plain function of the settings and the conversation; nothing
// here touches the page.

// How many turns of the conversation a gateway that keeps no session of its own is sent.
export const HISTORY_SENT = 20;

// { url, headers, body } for POST {gateway}/v1/chat/completions. A gateway that keeps the conversation of its
// session itself (`keepsSession`) is sent only the newest turn, any other the last HISTORY_SENT.
export function gatewayRequest({ config, history, keepsSession, stream }) {
  const headers = {
    'Content-Type': 'application/json',
    Authorization: 'Bearer ' + config.token,
    'x-openclaw-agent-id': 'main',
    'x-openclaw-session-key': config.sessionKey,
  };
  const turns = history.slice(keepsSession ? -1 : -HISTORY_SENT);
  const body = { model: 'openclaw:main', messages: turns };
  if (stream) body.stream = true;
  return { url: config.openclaw + '/v1/chat/completions', headers, body: JSON.stringify(body) };
}
