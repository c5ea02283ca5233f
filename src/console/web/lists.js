// The two user lists: status words on the left, names on the right, row for row in line.
// Rows come whole from the server on each rebuild; the selection stays by position.
import { dialogShown } from './dialog.js';

const statusList = document.getElementById('StatusList');
const nameList = document.getElementById('NameList');
const menu = document.getElementById('UserPopupMenu');
const disconnectItem = document.getElementById('DisconnectMenu');
const userCount = document.getElementById('UserCount');

/// Rows are [name, its bytes in hex, status code, 1 for "WaitNG", login number]; the
/// number names the user exactly, whatever its name.
let rows = [];
let statusWords = [];
let nameSelected = -1;
let statusSelected = -1;
let nameFocused = 0;
let statusFocused = 0;
let onDisconnect = () => {};
let rightPressAt = -Infinity;
let keyMenuAt = -Infinity;

export function initLists(disconnect) { onDisconnect = disconnect; }

/// The status words by code, as the server gives them once.
export function setStatusWords(words) { statusWords = Array.isArray(words) ? words : []; }

/// Rebuilds both lists; whoever now stands at the selected position stays selected.
export function refreshUserLists(newRows) {
  rows = Array.isArray(newRows) ? newRows : [];
  fill(nameList, (row) => row[0]);
  fill(statusList, (row) => statusWords[row[2]] ?? '');
  userCount.textContent = `オンライン ${rows.length}人`;
  if (nameSelected >= rows.length) nameSelected = -1;
  statusSelected = -1;
  nameFocused = Math.min(nameFocused, Math.max(0, rows.length - 1));
  statusFocused = Math.min(statusFocused, Math.max(0, rows.length - 1));
  paint();
  statusList.scrollTop = nameList.scrollTop;
}

function fill(list, textOf) {
  while (list.childElementCount > rows.length) list.lastElementChild.remove();
  while (list.childElementCount < rows.length) {
    const element = document.createElement('div');
    element.className = 'row';
    element.setAttribute('role', 'option');
    element.dataset.index = String(list.childElementCount);
    list.append(element);
  }
  rows.forEach((row, i) => {
    const text = String(textOf(row));
    const element = list.children[i];
    if (element.textContent !== text) element.textContent = text;
  });
}

function paint() {
  rows.forEach((row, i) => {
    const name = nameList.children[i];
    name.classList.toggle('selected', i === nameSelected);
    name.classList.toggle('ng', row[3] === 1);
    name.classList.toggle('focused', i === nameFocused);
    name.setAttribute('aria-selected', String(i === nameSelected));
    const status = statusList.children[i];
    status.classList.toggle('selected', i === statusSelected);
    status.classList.toggle('focused', i === statusFocused);
    status.setAttribute('aria-selected', String(i === statusSelected));
  });
}

/// The row under a press, -1 below the last row; null on the scroll bar (not the client area).
function rowAt(list, event) {
  const box = list.getBoundingClientRect();
  const x = event.clientX - box.left - list.clientLeft;
  const y = event.clientY - box.top - list.clientTop;
  if (x < 0 || y < 0 || x >= list.clientWidth || y >= list.clientHeight) return null;
  const row = event.target.closest('.row');
  return row && row.parentElement === list ? Number(row.dataset.index) : -1;
}

nameList.addEventListener('mousedown', (event) => {
  const index = rowAt(nameList, event);
  if (index === null) return;
  if (event.button === 1) event.preventDefault();
  if (event.button === 2) rightPressAt = performance.now();
  hideMenu();
  nameSelected = index;
  if (index >= 0) nameFocused = index;
  paint();
  nameList.focus();
  statusList.scrollTop = nameList.scrollTop;
});

statusList.addEventListener('mousedown', (event) => {
  const index = rowAt(statusList, event);
  if (index === null || event.button !== 0) return;
  statusSelected = index;
  if (index >= 0) statusFocused = index;
  paint();
  statusList.focus();
});

nameList.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  const now = performance.now();
  if (now - keyMenuAt < 500) return;
  if (now - rightPressAt < 2000) {
    rightPressAt = -Infinity;
    openMenu(event.clientX, event.clientY);
  } else {
    openMenuAtList();
  }
});
statusList.addEventListener('contextmenu', (event) => event.preventDefault());

function openMenuAtList() {
  const box = nameList.getBoundingClientRect();
  openMenu(box.left, box.top);
}

/// The menu offers its one command only while a name is selected; otherwise nothing opens.
function openMenu(x, y) {
  if (dialogShown() || nameSelected < 0) {
    hideMenu();
    return;
  }
  menu.hidden = false;
  const width = menu.offsetWidth, height = menu.offsetHeight;
  menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - width))}px`;
  menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - height))}px`;
  disconnectItem.focus();
}

function hideMenu() {
  if (menu.hidden) return;
  const hadFocus = menu.contains(document.activeElement);
  menu.hidden = true;
  if (hadFocus) nameList.focus();
}

function chooseDisconnect() {
  // The user at the selected position when the command is chosen, as the list shows it.
  const index = nameSelected;
  hideMenu();
  if (index >= 0 && index < rows.length) onDisconnect(rows[index][4]);
}

disconnectItem.addEventListener('click', chooseDisconnect);
menu.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    chooseDisconnect();
  } else if (event.key === 'Escape' || event.key === 'Tab') {
    event.preventDefault();
    hideMenu();
  }
});
document.addEventListener('mousedown', (event) => {
  if (!menu.hidden && !menu.contains(event.target) && event.target !== nameList && !nameList.contains(event.target)) hideMenu();
}, true);
window.addEventListener('blur', hideMenu);
window.addEventListener('resize', hideMenu);

function onListKey(list, event) {
  if (list === nameList && (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey))) {
    event.preventDefault();
    keyMenuAt = performance.now();
    openMenuAtList();
    return;
  }
  const isName = list === nameList;
  const current = isName ? nameSelected : statusSelected;
  const page = Math.max(1, Math.floor(list.clientHeight / rowHeight()) - 1);
  const last = rows.length - 1;
  let target;
  switch (event.key) {
    case 'ArrowDown': target = current < 0 ? 0 : current + 1; break;
    case 'ArrowUp': target = current < 0 ? 0 : current - 1; break;
    case 'PageDown': target = current + page; break;
    case 'PageUp': target = current - page; break;
    case 'Home': target = 0; break;
    case 'End': target = last; break;
    default: return;
  }
  event.preventDefault();
  if (last < 0) return;
  target = Math.max(0, Math.min(last, target));
  if (isName) {
    nameSelected = nameFocused = target;
  } else {
    statusSelected = statusFocused = target;
  }
  paint();
  list.children[target].scrollIntoView({ block: 'nearest' });
  // The operator's own selection brings the other list's first visible row in line.
  (isName ? statusList : nameList).scrollTop = list.scrollTop;
}

function rowHeight() {
  const row = nameList.firstElementChild || statusList.firstElementChild;
  return row ? row.offsetHeight || 14 : 14;
}

nameList.addEventListener('keydown', (event) => onListKey(nameList, event));
statusList.addEventListener('keydown', (event) => onListKey(statusList, event));
nameList.addEventListener('scroll', () => { statusList.scrollTop = nameList.scrollTop; });
statusList.addEventListener('scroll', () => { nameList.scrollTop = statusList.scrollTop; });
// The status list shows no scroll bar of its own; the wheel over it scrolls both.
statusList.addEventListener('wheel', (event) => {
  event.preventDefault();
  nameList.scrollTop += event.deltaY;
}, { passive: false });
