// Today's operator actions on the operations page, newest first, searched by the server.
import { apiGet } from './api.js';
import { formatTime } from './opsformat.js';
import { cell, setText, syncRows } from './opstable.js';

const kLimit = 100;
const kActions = {
  kick: '切断',
  ban: '接続禁止',
  unban: '禁止解除',
  announce: '告知',
  settings: '設定の保存',
  reload: 'アクセス制限更新',
  login: 'ログイン',
  login_failed: 'トークン誤り',
};

const body = document.getElementById('AuditRows');
const empty = document.getElementById('AuditEmpty');
const form = document.getElementById('AuditForm');
const search = document.getElementById('AuditSearch');
let query = '';
let onChange = () => {};

/// changed() asks for a refresh: the search moved.
export function initAudit(changed) { onChange = changed; }

export async function loadAudit() {
  const params = new URLSearchParams({ limit: String(kLimit) });
  if (query !== '') params.set('q', query);
  const lines = await apiGet(`/api/audit?${params}`);
  return Array.isArray(lines) ? lines : [];
}

export function showAudit(lines) {
  empty.hidden = lines.length > 0 || query !== '';
  // Lines are told apart by their time and what they say.
  syncRows(body, lines, (line) => JSON.stringify(line), createRow, updateRow);
}

function createRow() {
  const row = document.createElement('tr');
  cell(row, '時刻', 'time');
  cell(row, '誰', 'who');
  cell(row, 'アドレス', 'address');
  cell(row, '操作', 'action');
  cell(row, '対象', 'target');
  cell(row, '理由・内容', 'reason');
  cell(row, '結果', 'result');
  return row;
}

function updateRow(row, line) {
  const [time, who, address, action, target, reason, result] = row.children;
  setText(time, formatTime(line.time));
  setText(who, line.who);
  setText(address, line.address);
  setText(action, kActions[line.action] ?? line.action);
  action.dataset.action = line.action;
  setText(target, line.target);
  setText(reason, line.reason);
  setText(result, line.result);
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  if (search.value === query) return;
  query = search.value;
  onChange();
});
