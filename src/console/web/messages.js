// The panel of messages, on both pages: errors and what the server says of the operator's
// actions, newest first, each with its time. It blocks nothing: it stands in the page,
// closed down to its newest line, and opens with a tap.
const kKept = 50;
const panel = document.getElementById('MessagePanel');
const list = document.getElementById('MessageList');
const count = document.getElementById('MessageCount');
const latest = document.getElementById('MessageLatest');
let sequence = 0;

const pad = (n) => String(n).padStart(2, '0');

/// Puts a message at the top, dropping the oldest past 50. The same text as the newest
/// counts again there instead of taking a second place (an error met at every refresh).
export function addMessage(text, now = new Date()) {
  const message = String(text);
  let item = list.firstElementChild;
  if (item && item.querySelector('.message-text').textContent === message) {
    item.dataset.repeats = String(Number(item.dataset.repeats) + 1);
    item.querySelector('.message-repeats').textContent = `×${item.dataset.repeats}`;
  } else {
    item = document.createElement('li');
    item.dataset.repeats = '1';
    const time = document.createElement('time');
    const body = document.createElement('span');
    body.className = 'message-text';
    body.textContent = message;
    const repeats = document.createElement('span');
    repeats.className = 'message-repeats';
    item.append(time, body, repeats);
    list.prepend(item);
    while (list.childElementCount > kKept) list.lastElementChild.remove();
  }
  const time = item.querySelector('time');
  time.dateTime = now.toISOString();
  time.textContent = `${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`;
  // Tells a message that came again from the one before it, for the page and its tests.
  item.dataset.sequence = String(++sequence);
  count.textContent = String(list.childElementCount);
  latest.textContent = message;
  panel.hidden = false;
}
