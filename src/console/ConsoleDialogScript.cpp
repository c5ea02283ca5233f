// The console page's scripts: message boxes, the settings dialog and the chart, served from memory: the page loads nothing from elsewhere.
#include "console/ConsolePage.h"

namespace ConsoleFiles {

// Only the first message of a run saves document.activeElement; a message arriving while a box
// shows just waits in the queue. With A showing and B queued, OK or Escape shifts out B, and the
// next press gets undefined, which means the queue is empty, since String() keeps undefined itself
// from being queued. At that point updateInert() must run before focus goes back, because an inert
// element cannot take focus. If the settings dialog is still open, MainForm and Figures stay inert
// and only SettingForm is released. The closest('[inert]') test drops a saved element that lies in
// a part still blocked.
const std::string_view kBoxesJs = R"JS(// Modal message boxes, one at a time, in the order they came; and which parts of the
// page take input while a box or the settings dialog is open.
const modal = document.getElementById('MessageBox');
const text = document.getElementById('MessageText');
const ok = document.getElementById('MessageOK');
const queue = [];
let showing = false;
let dialogOpen = false;
let returnFocus = null;

export function showMessage(message) {
  queue.push(String(message));
  if (!showing) {
    returnFocus = document.activeElement;
    next();
  }
}

export function setDialogOpen(open) {
  dialogOpen = open;
  updateInert();
}

export function modalOpen() { return showing || dialogOpen; }

function next() {
  const message = queue.shift();
  if (message === undefined) {
    showing = false;
    modal.hidden = true;
    updateInert();
    if (returnFocus && document.contains(returnFocus) && !returnFocus.closest('[inert]')) returnFocus.focus();
    returnFocus = null;
    return;
  }
  showing = true;
  text.textContent = message;
  modal.hidden = false;
  updateInert();
  ok.focus();
}

function updateInert() {
  const consoleInert = showing || dialogOpen;
  document.getElementById('MainForm').inert = consoleInert;
  document.getElementById('Figures').inert = consoleInert;
  document.getElementById('SettingForm').inert = showing;
  if (consoleInert) document.getElementById('UserPopupMenu').hidden = true;
}

ok.addEventListener('click', () => next());
modal.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') {
    event.preventDefault();
    next();
  }
});
)JS";

// Control ids double as field names in both directions, so kTexts and kChecks must match the ids
// in kIndexHtml and the server's keys. OK only sends values() and leaves the dialog open; it
// closes when showDialog() gets no state or one whose open is falsy. Missing texts become '', a
// box is ticked only by a strict true, and the name box is disabled only by a strict false.
// values() reads the controls directly, so a disabled ServerNameEdit is still sent. Until
// initDialog() runs, send does nothing. The form is unhidden before focus() because a hidden
// control cannot take focus.
const std::string_view kDialogJs = R"JS(// The settings dialog "サーバ設定". The server holds the dialog and its logic; the page
// shows its controls, sends their values, and closes when the server says so.
import { setDialogOpen, showMessage } from './boxes.js';

const modal = document.getElementById('SettingForm');
const kTexts = ['SoftVersionEdit', 'CharactorCountEdit', 'ServerNameEdit', 'ServerCommentEdit', 'ServerAdminEdit',
  'ServerAdminMailEdit', 'ServerAdminHPEdit', 'ServerCGIEdit'];
const kChecks = ['DNSCheckBox', 'AutoServerCheckBox', 'AutoIPCheckBox'];
const control = (id) => document.getElementById(id);
let send = () => {};

export function initDialog(sender) { send = sender; }

export function dialogShown() { return !modal.hidden; }

/// Opens the dialog with the values the server gives, or closes it.
export function showDialog(state) {
  if (!state || !state.open) {
    modal.hidden = true;
    setDialogOpen(false);
    return;
  }
  const values = state.fields || {};
  for (const id of kTexts) control(id).value = values[id] ?? '';
  for (const id of kChecks) control(id).checked = values[id] === true;
  control('ServerNameEdit').disabled = state.nameEnabled === false;
  modal.hidden = false;
  setDialogOpen(true);
  control('SoftVersionEdit').focus();
}

/// The name box after the automatic-address box changed.
export function setNameBox(state) {
  const box = control('ServerNameEdit');
  if (typeof state.text === 'string') box.value = state.text;
  box.disabled = state.enabled === false;
}

/// A typed character that the server's text cannot hold; nothing was applied.
export function showUnencodable(field, character) {
  const label = document.querySelector(`label[for="${CSS.escape(String(field))}"]`);
  const where = label ? `\n（${label.textContent}）` : '';
  showMessage(`「${character}」はシフトJIS（CP932）で表せない文字です。${where}`);
}

function values() {
  const result = {};
  for (const id of kTexts) result[id] = control(id).value;
  for (const id of kChecks) result[id] = control(id).checked;
  return result;
}

control('AutoIPCheckBox').addEventListener('change', () => send({ t: 'dialog.autoIP', fields: values() }));
control('SetOKButton').addEventListener('click', () => send({ t: 'dialog.ok', fields: values() }));
control('SetCancelButton').addEventListener('click', () => send({ t: 'dialog.cancel' }));
control('SettingFormClose').addEventListener('click', () => send({ t: 'dialog.cancel' }));
)JS";

// Samples fill 60 slots from the right: with 10 of them, offset is 50 and the left part stays
// blank. At the default 688 by 120 the frame is 620 by 86, so a slot is about 10.3 wide, and a
// chat count of 5 against a maximum of 20 gives a bar 21.5 high. Users and chat have separate
// scales, labelled left and right; Math.max(1, ...) avoids dividing by zero when all counts are 0.
// Setting canvas.width clears the canvas and its state, so setTransform() must follow it; from
// there on coordinates are CSS pixels.
const std::string_view kChartJs = R"JS(// A small chart of the last hour: users online (line) and chat lines per minute (bars).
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
  const left = 34, right = width - 34, top = 18, bottom = height - 16;
  g.strokeStyle = 'rgb(160,160,160)';
  g.strokeRect(left + 0.5, top + 0.5, right - left, bottom - top);
  g.fillStyle = 'rgb(0,0,0)';
  g.fillText('直近1時間（1分ごと）', left, 12);
  g.fillStyle = 'rgb(0,90,200)';
  g.fillText('― オンライン人数', left + 130, 12);
  g.fillStyle = 'rgb(230,140,0)';
  g.fillText('■ チャット行数/分', left + 240, 12);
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
  g.fillText(samples[0].time, left + offset * slot, height - 3);
  const last = samples[samples.length - 1].time;
  g.fillText(last, right - g.measureText(last).width, height - 3);
}
)JS";

}  // namespace ConsoleFiles
