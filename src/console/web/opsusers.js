// The users table of the operations page, its filter, and each row's kick and ban.
import { apiPost } from './api.js';
import { openBanDialog } from './opsban.js';
import { formatBytes, formatTime } from './opsformat.js';
import { button, cell, setText, syncRows } from './opstable.js';

const body = document.getElementById('UserRows');
const filterBox = document.getElementById('UserFilter');
const count = document.getElementById('UserCount');
const kickDialog = document.getElementById('KickDialog');
const kickForm = document.getElementById('KickForm');
const kickWho = document.getElementById('KickWho');
const kickMessage = document.getElementById('KickMessage');
const kickError = document.getElementById('KickError');

let users = [];
let kickTarget = null;
let onDone = () => {};

/// done(text) is told of each action that succeeded.
export function initUsers(done) { onDone = done; }

export function showUsers(list) {
  users = Array.isArray(list) ? list : [];
  render();
}

function relayText(relay) {
  if (!relay) return '—';
  const bytes = `受信 ${formatBytes(relay.bytes_in)} / 送信 ${formatBytes(relay.bytes_out)}`;
  return relay.bound ? bytes : `${bytes}（相手待ち）`;
}

function matches(user, words) {
  const haystack = [user.name, user.address, user.host, user.status, user.partner].join('\n').toLowerCase();
  return words.every((word) => haystack.includes(word));
}

function render() {
  const words = filterBox.value.toLowerCase().split(/\s+/).filter(Boolean);
  const shown = users.filter((user) => matches(user, words));
  setText(count, shown.length === users.length ? `${users.length}人` : `${shown.length} / ${users.length}人`);
  syncRows(body, shown, (user) => String(user.id), createRow, updateRow);
}

function createRow() {
  const row = document.createElement('tr');
  cell(row, '名前', 'name');
  cell(row, 'アドレス', 'address');
  cell(row, 'ホスト', 'host');
  cell(row, 'ログイン', 'since');
  cell(row, '状態', 'status');
  cell(row, '対戦相手', 'partner');
  cell(row, '中継', 'relay');
  const actions = cell(row, '操作', 'actions');
  actions.append(
    button('切断…', 'kick', () => openKick(row.user)),
    button('接続禁止…', 'ban', () => openBan(row.user)));
  return row;
}

function updateRow(row, user) {
  row.user = user;
  const [name, address, host, since, status, partner, relay] = row.children;
  setText(name, user.name);
  name.classList.toggle('ng', user.wait === 'WaitNG');
  setText(address, user.address);
  setText(host, user.host);
  setText(since, formatTime(user.since));
  setText(status, user.status);
  setText(partner, user.partner ?? '—');
  setText(relay, relayText(user.relay));
}

function openKick(user) {
  kickTarget = user;
  setText(kickWho, `「${user.name}」（${user.address}）を切断します。`);
  kickMessage.value = '';
  setText(kickError, '');
  kickDialog.showModal();
  kickMessage.focus();
}

function openBan(user) {
  openBanDialog([{
    label: user.address,
    request: { address: user.address },
    describe: `「${user.name}」のアドレス ${user.address} からの接続を禁止します。接続中のそのアドレスのユーザも切断されます。`,
  }]);
}

async function submit(dialog, errorLine, action) {
  const buttons = dialog.querySelectorAll('button');
  buttons.forEach((b) => { b.disabled = true; });
  try {
    const text = await action();
    dialog.close();
    onDone(text);
  } catch (error) {
    setText(errorLine, error.message);
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

kickForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const user = kickTarget;
  const message = kickMessage.value;
  submit(kickDialog, kickError, async () => {
    await apiPost('/api/kick', message === '' ? { id: user.id } : { id: user.id, message });
    return `「${user.name}」を切断しました。`;
  });
});

kickDialog.querySelector('.cancel').addEventListener('click', () => kickDialog.close());
filterBox.addEventListener('input', render);
