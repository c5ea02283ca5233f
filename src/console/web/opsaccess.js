// Today's access log on the operations page: newest first, searched by the server, paged here.
import { apiGet } from './api.js';
import { openBanDialog } from './opsban.js';
import { button, cell, setText, syncRows } from './opstable.js';

const kPageSize = 50;
// The server gives at most this many lines for one search.
const kMaxLines = 1000;
const kOutcomes = {
  ok: 'ログイン',
  denied: '接続禁止',
  name_in_use: '名前が使用中',
  refused: '不正な名前',
};

const body = document.getElementById('AccessRows');
const form = document.getElementById('AccessForm');
const search = document.getElementById('AccessSearch');
const range = document.getElementById('AccessRange');
const newer = document.getElementById('AccessNewer');
const older = document.getElementById('AccessOlder');
let page = 0;
let query = '';
let onChange = () => {};

/// changed() asks for a refresh: the search or the page moved.
export function initAccess(changed) { onChange = changed; }

export async function loadAccess() {
  const limit = Math.min(kMaxLines, (page + 1) * kPageSize + 1);
  const params = new URLSearchParams({ limit: String(limit) });
  if (query !== '') params.set('q', query);
  const lines = await apiGet(`/api/access?${params}`);
  return { lines: Array.isArray(lines) ? lines : [], limit };
}

export function showAccess({ lines, limit }) {
  const last = Math.max(0, Math.ceil(lines.length / kPageSize) - 1);
  if (page > last) page = last;
  const shown = lines.slice(page * kPageSize, (page + 1) * kPageSize);
  const more = lines.length > (page + 1) * kPageSize;
  if (shown.length === 0) setText(range, query === '' ? '今日のアクセスはまだありません' : '該当する行はありません');
  else setText(range, `${page * kPageSize + 1}–${page * kPageSize + shown.length}件目（新しい順）`);
  newer.disabled = page === 0;
  older.disabled = !more;
  // Past the last line the server gives, only a narrower search finds more.
  older.title = !more && lines.length >= limit && limit === kMaxLines ? `最新${kMaxLines}件までです。検索で絞り込んでください。` : '';
  syncRows(body, shown, (line) => line.line_hex, createRow, updateRow);
}

function createRow() {
  const row = document.createElement('tr');
  cell(row, '時刻', 'time');
  cell(row, '名前', 'name');
  cell(row, 'アドレス', 'address');
  cell(row, 'ホスト', 'host');
  cell(row, '結果', 'outcome');
  cell(row, '操作', 'actions').append(button('禁止…', 'ban', () => openBan(row.line)));
  return row;
}

/// A ban from a line: by its address (the address field exactly), or by its name (the name
/// field exactly, between the commas around it).
function openBan(line) {
  const choices = [];
  if (line.address !== '') {
    choices.push({
      label: `アドレス ${line.address}`,
      request: { address: line.address },
      describe: `アドレス ${line.address} からの接続を禁止します。`,
    });
  }
  if (line.name_hex !== '') {
    choices.push({
      label: `名前「${line.name}」`,
      request: { entry_hex: `2c${line.name_hex}2c` },
      describe: `名前「${line.name}」での接続を禁止します（アクセスログの名前の欄がこの名前と同じ行）。`,
    });
  }
  if (choices.length > 0) openBanDialog(choices);
}

function updateRow(row, line) {
  row.line = line;
  const [time, name, address, host, outcome] = row.children;
  row.title = line.line;
  setText(time, line.time);
  setText(name, line.name);
  setText(address, line.address);
  setText(host, line.host);
  // No outcome: a line read from the day's file at start, or a client gone before the answer.
  setText(outcome, line.outcome === null ? '—' : kOutcomes[line.outcome] ?? line.outcome);
  outcome.dataset.outcome = line.outcome ?? '';
}

function applySearch() {
  if (search.value === query) return;
  query = search.value;
  page = 0;
  onChange();
}

// The search follows the typing once it pauses, and at once on Enter.
let typing = null;
search.addEventListener('input', () => {
  clearTimeout(typing);
  typing = setTimeout(applySearch, 300);
});
form.addEventListener('submit', (event) => {
  event.preventDefault();
  clearTimeout(typing);
  applySearch();
});
newer.addEventListener('click', () => {
  page = Math.max(0, page - 1);
  onChange();
});
older.addEventListener('click', () => {
  ++page;
  onChange();
});
