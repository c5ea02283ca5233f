// Tables that the operations page refreshes every few seconds. Rows are kept by key, so a
// refresh leaves focus, selection and the operator's place alone.

/// Brings a table body in line with items: create(item) builds a new row's <tr>,
/// update(tr, item) writes its cells. Equal keys are told apart by their order.
export function syncRows(body, items, keyOf, create, update) {
  const old = new Map();
  for (const row of body.children) old.set(row.dataset.key, row);
  const seen = new Map();
  let cursor = body.firstElementChild;
  for (const item of items) {
    const base = keyOf(item);
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    const key = count === 0 ? base : `${base}#${count}`;
    let row = old.get(key);
    if (row) {
      old.delete(key);
    } else {
      row = create(item);
      row.dataset.key = key;
    }
    update(row, item);
    if (row === cursor) cursor = cursor.nextElementSibling;
    else body.insertBefore(row, cursor);
  }
  for (const row of old.values()) row.remove();
}

/// A cell that names its column, for the narrow layout where rows stand as cards.
export function cell(row, label, className = '') {
  const td = document.createElement('td');
  td.dataset.label = label;
  if (className) td.className = className;
  row.append(td);
  return td;
}

export function setText(element, text) {
  const value = String(text ?? '');
  if (element.textContent !== value) element.textContent = value;
}

export function button(text, className, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}
