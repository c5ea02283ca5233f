// Modal message boxes, one at a time, in the order they came; and which parts of the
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
