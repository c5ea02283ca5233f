// A small chart of the last hour: users online (line) and chat lines per minute (bars).
// Its title and legend are text on the page beside it, so they wrap on a narrow screen.
import { timeLabels } from './chartlabels.js';

const canvas = document.getElementById('Chart');
const kSlots = 60;

export function drawChart(stats) {
  const samples = stats && Array.isArray(stats.samples) ? stats.samples.slice(-kSlots) : [];
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || 688;
  const height = canvas.clientHeight || 120;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = '11px sans-serif';
  const left = 34, right = width - 34, top = 6, bottom = height - 16;
  g.strokeStyle = 'rgb(160,160,160)';
  g.strokeRect(left + 0.5, top + 0.5, right - left, bottom - top);
  if (samples.length === 0) {
    g.fillStyle = 'rgb(110,110,110)';
    g.fillText('まだ記録がありません', left + 8, top + 20);
    return;
  }
  const maxUsers = Math.max(1, ...samples.map((s) => s.users));
  const maxChat = Math.max(1, ...samples.map((s) => s.chat));
  const slot = (right - left) / kSlots;
  const offset = kSlots - samples.length;
  g.fillStyle = 'rgba(230,140,0,0.55)';
  samples.forEach((s, i) => {
    const h = ((bottom - top) * s.chat) / maxChat;
    g.fillRect(left + (offset + i) * slot + 1, bottom - h, Math.max(1, slot - 2), h);
  });
  g.strokeStyle = 'rgb(0,90,200)';
  g.lineWidth = 1.5;
  g.beginPath();
  samples.forEach((s, i) => {
    const x = left + (offset + i + 0.5) * slot;
    const y = bottom - ((bottom - top) * s.users) / maxUsers;
    if (i === 0) g.moveTo(x, y);
    else g.lineTo(x, y);
  });
  g.stroke();
  g.fillStyle = 'rgb(0,90,200)';
  g.fillText(String(maxUsers), 4, top + 9);
  g.fillText('0', 4, bottom);
  g.fillStyle = 'rgb(200,120,0)';
  g.fillText(String(maxChat), right + 4, top + 9);
  g.fillText('0', right + 4, bottom);
  g.fillStyle = 'rgb(0,0,0)';
  const measure = (text) => g.measureText(text).width;
  for (const label of timeLabels(samples, { left, slot, offset, width, measure })) g.fillText(label.text, label.x, height - 3);
}
