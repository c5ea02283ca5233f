// How the operations page writes times, spans and byte counts.

const pad = (n) => String(n).padStart(2, '0');

/// A Unix time as local time: the clock alone today, with the date on other days.
export function formatTime(seconds, now = new Date()) {
  if (typeof seconds !== 'number') return '';
  const t = new Date(seconds * 1000);
  const clock = `${pad(t.getHours())}:${pad(t.getMinutes())}:${pad(t.getSeconds())}`;
  if (t.toDateString() === now.toDateString()) return clock;
  return `${t.getFullYear()}/${pad(t.getMonth() + 1)}/${pad(t.getDate())} ${clock}`;
}

/// A span of seconds in the two largest units: "3日 4時間", "12分 5秒".
export function formatSpan(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const units = [[86400, '日'], [3600, '時間'], [60, '分'], [1, '秒']];
  const parts = [];
  let rest = s;
  for (const [size, word] of units) {
    const count = Math.floor(rest / size);
    rest -= count * size;
    if (count > 0 || parts.length > 0) parts.push(`${count}${word}`);
    if (parts.length === 2) break;
  }
  return parts.length > 0 ? parts.join(' ') : '0秒';
}

export function formatBytes(n) {
  if (typeof n !== 'number') return '';
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    ++unit;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}
