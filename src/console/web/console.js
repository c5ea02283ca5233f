// The operator console: one WebSocket to the server for live updates and commands.
import { appendChat, resetChat } from './chat.js';
import { drawChart } from './chart.js';
import { initDialog, setNameBox, showDialog, showMessage, showUnencodable } from './dialog.js';
import { initLists, refreshUserLists, setStatusWords } from './lists.js';
import { addMessage } from './messages.js';

const connection = document.getElementById('Connection');
const goneBanner = document.getElementById('ServerGone');
let socket = null;
let lastStats = null;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

/// The server's errors go to the panel alone: they are not the settings dialog's business.
function showErrors(errors, dropped) {
  if (Array.isArray(errors)) for (const text of errors) addMessage(text);
  if (dropped > 0) addMessage(`ほかに ${dropped} 件のエラーがありました（標準エラー出力に記録されています）。`);
}

function handle(message) {
  switch (message.t) {
    case 'hello':
      resetChat(message.history);
      setStatusWords(message.statusWords);
      refreshUserLists(message.users);
      drawChart(lastStats = message.stats);
      showDialog(message.dialog);
      showErrors(message.errors, message.errorsDropped);
      setConnection('open', '接続中');
      break;
    case 'update':
      if (message.chatReset) resetChat(message.chatReset);
      if (message.chat) appendChat(message.chat);
      if (message.users) refreshUserLists(message.users);
      if (message.stats) drawChart(lastStats = message.stats);
      showErrors(message.errors, message.errorsDropped);
      break;
    case 'message': showMessage(message.text); break;
    case 'dialog': showDialog(message); break;
    case 'nameBox': setNameBox(message); break;
    case 'unencodable': showUnencodable(message.field, message.char); break;
  }
}

function setConnection(state, text) {
  connection.dataset.state = state;
  connection.textContent = text;
  connection.classList.toggle('lost', state === 'lost');
  // What the page shows stops being true when the server goes: say so over it, and grey it.
  goneBanner.hidden = state !== 'lost';
  document.body.classList.toggle('gone', state === 'lost');
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.addEventListener('message', (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    handle(message);
  });
  socket.addEventListener('close', () => {
    setConnection('lost', 'サーバとの接続が切れました。再接続を試みています…');
    setTimeout(reconnect, 2000);
  });
}

async function reconnect() {
  try {
    // A server that no longer knows this session asks for the token again.
    const answer = await fetch('/', { method: 'HEAD', cache: 'no-store' });
    if (answer.status === 401) {
      location.reload();
      return;
    }
  } catch {
    setTimeout(reconnect, 2000);
    return;
  }
  connect();
}

initLists((id) => send({ t: 'disconnect', id }));
initDialog(send);
document.getElementById('UpdateDenyButton').addEventListener('click', () => send({ t: 'reloadDeny' }));
document.getElementById('SettingButton').addEventListener('click', () => send({ t: 'settings' }));
window.addEventListener('resize', () => drawChart(lastStats));
connect();
