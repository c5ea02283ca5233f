// The ban dialog of the operations page: it first asks the server what the ban would do
// (the users online it puts out, today's access lines it matches), shows that, and bans
// only when the operator confirms. A ban that would put out everyone, or most of a crowd,
// goes with "force" once the operator has seen it.
import { ApiError, apiPost } from './api.js';
import { setText } from './opstable.js';

const dialog = document.getElementById('BanDialog');
const form = document.getElementById('BanForm');
const who = document.getElementById('BanWho');
const targets = document.getElementById('BanTargets');
const previewUsers = document.getElementById('BanPreviewUsers');
const previewNames = document.getElementById('BanPreviewNames');
const previewLines = document.getElementById('BanPreviewLines');
const warning = document.getElementById('BanPreviewWarning');
const reason = document.getElementById('BanReason');
const error = document.getElementById('BanError');
const ok = document.getElementById('BanOK');

let choices = [];
let chosen = null;
let preview = null;
let asked = 0;
let onDone = () => {};

/// done(text) is told of each ban that succeeded.
export function initBanDialog(done) { onDone = done; }

/// Opens the dialog for one of the choices, each { label, request, describe }: request is
/// the entry's part of /api/ban ({ address }, { entry } or { entry_hex }), describe the
/// sentence that says what is banned.
export function openBanDialog(options) {
  choices = options;
  targets.replaceChildren(targets.querySelector('legend'));
  targets.hidden = options.length < 2;
  options.forEach((choice, i) => {
    const label = document.createElement('label');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'BanTarget';
    radio.value = String(i);
    radio.checked = i === 0;
    radio.addEventListener('change', () => choose(i));
    label.append(radio, choice.label);
    targets.append(label);
  });
  reason.value = '';
  setText(error, '');
  form.querySelector('input[name="BanMinutes"][value="60"]').checked = true;
  choose(0);
  dialog.showModal();
  form.querySelector('input[name="BanMinutes"]:checked').focus();
}

function showPreview(answer) {
  preview = answer;
  const names = answer.online.map((user) => user.name);
  setText(previewUsers, names.length === 0 ? '接続中のユーザは切断されません。' : `接続中のユーザ ${names.length}人が切断されます:`);
  previewNames.replaceChildren(...names.map((name) => {
    const item = document.createElement('li');
    item.textContent = name;
    return item;
  }));
  setText(previewLines, `今日のアクセスログのうち ${answer.access_lines}行に一致します。`);
  warning.hidden = !answer.needs_force;
  ok.textContent = answer.needs_force ? '確認して禁止する' : '禁止する';
  ok.disabled = false;
}

async function choose(index) {
  chosen = choices[index];
  preview = null;
  ok.disabled = true;
  warning.hidden = true;
  setText(who, chosen.describe);
  setText(previewUsers, '確認しています…');
  previewNames.replaceChildren();
  setText(previewLines, '');
  // Only the answer to the last question counts: the choice may have moved on.
  const ticket = ++asked;
  try {
    const answer = await apiPost('/api/ban', { ...chosen.request, preview: true });
    if (ticket === asked) showPreview(answer);
  } catch (failure) {
    if (ticket === asked) setText(previewUsers, failure.message);
  }
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  if (!preview) return;
  const target = chosen;
  const minutes = form.querySelector('input[name="BanMinutes"]:checked').value;
  const request = { ...target.request };
  if (minutes !== '') request.minutes = Number(minutes);
  if (reason.value !== '') request.reason = reason.value;
  // The operator has seen what it does.
  if (preview.needs_force) request.force = true;
  const buttons = dialog.querySelectorAll('button');
  buttons.forEach((b) => { b.disabled = true; });
  try {
    await apiPost('/api/ban', request);
    dialog.close();
    onDone(`「${preview.entry}」を禁止しました。`);
  } catch (failure) {
    // More users matched since the preview: show them, and ask again.
    if (failure instanceof ApiError && failure.status === 409 && failure.body) showPreview(failure.body);
    setText(error, failure.message);
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
    ok.disabled = !preview;
  }
});

dialog.querySelector('.cancel').addEventListener('click', () => dialog.close());
