// The settings dialog "サーバ設定". The server holds the dialog and its logic; the page
// shows its controls, sends their values, and closes when the server says so. It is the
// page's only modal part: while it is open, the rest of the page takes no input.
import { addMessage } from './messages.js';

const modal = document.getElementById('SettingForm');
const messageLine = document.getElementById('SettingFormMessage');
const kTexts = ['SoftVersionEdit', 'CharactorCountEdit', 'ServerNameEdit', 'ServerCommentEdit', 'ServerAdminEdit',
  'ServerAdminMailEdit', 'ServerAdminHPEdit', 'ServerCGIEdit'];
const kChecks = ['DNSCheckBox', 'AutoServerCheckBox', 'AutoIPCheckBox'];
const control = (id) => document.getElementById(id);
let send = () => {};

export function initDialog(sender) { send = sender; }

export function dialogShown() { return !modal.hidden; }

/// A message from the server: kept in the page's panel, and shown in the dialog while it is
/// open, since its checks speak of what the operator typed there.
export function showMessage(text) {
  addMessage(text);
  if (dialogShown()) messageLine.textContent = String(text);
}

function setOpen(open) {
  modal.hidden = !open;
  for (const id of ['MainForm', 'Figures', 'MessagePanel']) control(id).inert = open;
  if (open) control('UserPopupMenu').hidden = true;
}

/// Opens the dialog with the values the server gives, or closes it.
export function showDialog(state) {
  if (!state || !state.open) {
    setOpen(false);
    return;
  }
  const values = state.fields || {};
  for (const id of kTexts) control(id).value = values[id] ?? '';
  for (const id of kChecks) control(id).checked = values[id] === true;
  control('ServerNameEdit').disabled = state.nameEnabled === false;
  messageLine.textContent = '';
  setOpen(true);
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
