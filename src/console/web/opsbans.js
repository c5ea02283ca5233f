// The bans of the operations page: the deny list a page at a time (the server slices it
// and says how many there are), each line's expiry, and unban; searched by the server.
import { apiGetSlice, apiPost } from './api.js';
import { openBanDialog } from './opsban.js';
import { formatSpan, formatTime } from './opsformat.js';
import { button, cell, setText, syncRows } from './opstable.js';

const kPageSize = 50;
const body = document.getElementById('BanRows');
const empty = document.getElementById('BansEmpty');
const addForm = document.getElementById('BanAddForm');
const addEntry = document.getElementById('BanAddEntry');
const searchForm = document.getElementById('BanSearchForm');
const search = document.getElementById('BanSearch');
const range = document.getElementById('BansRange');
const previous = document.getElementById('BansPrevious');
const next = document.getElementById('BansNext');
let page = 0;
let query = '';
let onDone = () => {};
let onError = () => {};
let onChange = () => {};

/// done(text) is told of each unban that succeeded, error(text) of each that failed;
/// changed() asks for a refresh (the search or the page moved).
export function initBans(done, error, changed) {
  onDone = done;
  onError = error;
  onChange = changed;
}

export function loadBans() {
  const params = new URLSearchParams({ limit: String(kPageSize), offset: String(page * kPageSize) });
  if (query !== '') params.set('q', query);
  return apiGetSlice(`/api/bans?${params}`);
}

export function showBans({ items, total }) {
  // Lines went since: the last page there is.
  const last = Math.max(0, Math.ceil(total / kPageSize) - 1);
  if (page > last) {
    page = last;
    onChange();
    return;
  }
  empty.hidden = total > 0 || query !== '';
  if (items.length === 0) setText(range, query === '' ? '' : '該当するエントリはありません');
  else setText(range, `${page * kPageSize + 1}–${page * kPageSize + items.length}件目 / 全${total}件`);
  previous.disabled = page === 0;
  next.disabled = (page + 1) * kPageSize >= total;
  syncRows(body, items, (ban) => ban.entry_hex, createRow, updateRow);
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
  cell(row, '設定', 'set');
  const unban = button('解除', 'unban', () => lift(row.ban, unban));
  cell(row, '操作', 'actions').append(unban);
  return row;
}

function updateRow(row, ban) {
  row.ban = ban;
  const [entry, expires, reason, set] = row.children;
  setText(entry, ban.entry);
  setText(expires, expiryText(ban.expires));
  setText(reason, ban.reason ?? '');
  // Who set it and when: bans made by hand in the file say nothing.
  setText(set, ban.set_by ? `${ban.set_by} ${formatTime(ban.set_at)}` : '');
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

searchForm.addEventListener('submit', (event) => {
  event.preventDefault();
  if (search.value === query) return;
  query = search.value;
  page = 0;
  onChange();
});
previous.addEventListener('click', () => {
  page = Math.max(0, page - 1);
  onChange();
});
next.addEventListener('click', () => {
  ++page;
  onChange();
});
