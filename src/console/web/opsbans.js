// The bans of the operations page: every line of the deny list, its expiry, and unban.
import { apiPost } from './api.js';
import { openBanDialog } from './opsban.js';
import { formatSpan, formatTime } from './opsformat.js';
import { button, cell, setText, syncRows } from './opstable.js';

const body = document.getElementById('BanRows');
const empty = document.getElementById('BansEmpty');
const addForm = document.getElementById('BanAddForm');
const addEntry = document.getElementById('BanAddEntry');
let onDone = () => {};
let onError = () => {};

/// done(text) is told of each unban that succeeded, error(text) of each that failed.
export function initBans(done, error) {
  onDone = done;
  onError = error;
}

export function showBans(list) {
  const bans = Array.isArray(list) ? list : [];
  empty.hidden = bans.length > 0;
  syncRows(body, bans, (ban) => ban.entry_hex, createRow, updateRow);
}

function expiryText(expires) {
  if (expires === null || expires === undefined) return '無期限';
  const left = expires - Date.now() / 1000;
  return `${formatTime(expires)}（あと${formatSpan(left)}）`;
}

function createRow() {
  const row = document.createElement('tr');
  cell(row, 'エントリ', 'entry');
  cell(row, '期限', 'expires');
  cell(row, '理由', 'reason');
  const unban = button('解除', 'unban', () => lift(row.ban, unban));
  cell(row, '操作', 'actions').append(unban);
  return row;
}

function updateRow(row, ban) {
  row.ban = ban;
  const [entry, expires, reason] = row.children;
  setText(entry, ban.entry);
  setText(expires, expiryText(ban.expires));
  setText(reason, ban.reason ?? '');
}

async function lift(ban, control) {
  control.disabled = true;
  try {
    await apiPost('/api/unban', { entry_hex: ban.entry_hex });
    onDone(`「${ban.entry}」の禁止を解除しました。`);
  } catch (error) {
    onError(error.message);
  } finally {
    control.disabled = false;
  }
}

// Any entry, as a hand-written line of the deny file: it matches anywhere in the access line.
addForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const entry = addEntry.value;
  if (entry === '') return;
  openBanDialog([{
    label: entry,
    request: { entry },
    describe: `アクセスログの行に「${entry}」を含む接続を禁止します。`,
  }]);
});
