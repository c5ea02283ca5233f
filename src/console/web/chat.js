// The chat view: read-only, wrapping, new lines appended at the end. Lines are text from
// strangers and only ever go in as text.
const view = document.getElementById('ChatWindow');
const kMaxLines = 20000;

export function resetChat(lines) {
  view.replaceChildren();
  appendChat(lines, true);
}

export function appendChat(lines, toBottom = false) {
  if (!Array.isArray(lines) || lines.length === 0) return;
  const atBottom = toBottom || view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
  const fragment = document.createDocumentFragment();
  for (const line of lines) {
    const row = document.createElement('div');
    row.className = 'line';
    row.textContent = line;
    fragment.append(row);
  }
  view.append(fragment);
  let excess = view.childElementCount - kMaxLines;
  while (excess-- > 0) view.firstElementChild.remove();
  if (atBottom) view.scrollTop = view.scrollHeight;
}
