// The limits in force on the operations page, as /api/server gives them: read only, in the
// server's order, each with what it bounds. A key this page does not know still shows.
import { formatBytes } from './opsformat.js';
import { cell, setText, syncRows } from './opstable.js';

const kBytes = 'B';
const kSeconds = '秒';
const kPerSecond = '/秒';
const kLimits = {
  MaxNameBytes: ['名前の長さ（バイト）', kBytes],
  MaxLineBytes: ['送信途中の1行の長さ（超えた接続は切断）', kBytes],
  MaxConnectionsPerAddress: ['1アドレスからの同時接続数', ''],
  LoginTimeout: ['接続からログインまでの猶予', kSeconds],
  RelayBindTimeout: ['中継接続がユーザと結び付くまでの猶予', kSeconds],
  RelayWaitTimeout: ['中継の相手を待つ時間', kSeconds],
  MessageRate: ['1接続（と1アドレス）のメッセージ数', kPerSecond],
  LoginRate: ['1アドレスのログイン試行数', kPerSecond],
  MemoryBudget: ['クライアントのために保持するバイト数の合計', kBytes],
  StatusCoalesceMs: ['ログイン時の状態一覧をまとめる時間（ミリ秒、0はまとめない）', ''],
  StatusBytesPerSecond: ['各ユーザが受け取るログイン・退出・状態変更の一覧のバイト数', kPerSecond],
  ConnectRate: ['1アドレスの新しい接続数', kPerSecond],
  MaxUnboundRelayConnections: ['ユーザと結び付いていない中継接続の数（全体）', ''],
  BroadcastBytesPerSecond: ['各ユーザが受け取るチャットなどのバイト数', kPerSecond],
  AccessLogBytesPerAddress: ['1アドレスが1日にアクセスログへ書くバイト数', kBytes],
  LogRetentionDays: ['ログを残す日数（0は削除しない）', '日'],
  ModeratorBanMaxMinutes: ['モデレーターが設定できる禁止の最長時間', '分'],
};

const body = document.getElementById('LimitRows');

function valueText(value, unit) {
  if (typeof value !== 'number') return String(value ?? '');
  if (unit === kBytes) return value < 1024 ? `${value} B` : `${value}（${formatBytes(value)}）`;
  return `${value}${unit}`;
}

export function showLimits(limits) {
  const items = limits && typeof limits === 'object' ? Object.entries(limits) : [];
  syncRows(body, items, ([key]) => key, createRow, updateRow);
}

function createRow() {
  const row = document.createElement('tr');
  cell(row, 'キー', 'key');
  cell(row, '値', 'value');
  cell(row, '意味', 'meaning');
  return row;
}

function updateRow(row, [key, value]) {
  const [keyCell, valueCell, meaning] = row.children;
  const [text, unit] = kLimits[key] ?? ['', ''];
  setText(keyCell, key);
  setText(valueCell, valueText(value, unit));
  setText(meaning, text);
}
