// The operations page "運用": it asks the operator API every few seconds while the tab is
// shown, and sends the operator's actions to it.
import { ApiError, apiGet, apiPost, ServerGone } from './api.js';
import { addMessage } from './messages.js';
import { initAccess, loadAccess, showAccess } from './opsaccess.js';
import { initAudit, loadAudit, showAudit } from './opsaudit.js';
import { initBanDialog } from './opsban.js';
import { initBans, loadBans, showBans } from './opsbans.js';
import { formatSpan } from './opsformat.js';
import { showLimits } from './opslimits.js';
import { setText } from './opstable.js';
import { initUsers, showUsers } from './opsusers.js';

const kPollMs = 3000;
const notice = document.getElementById('Notice');
const goneBanner = document.getElementById('ServerGone');
const announceForm = document.getElementById('AnnounceForm');
const announceText = document.getElementById('AnnounceText');
const fact = (id) => document.getElementById(id);

let timer = null;
let running = null;
let again = false;
let started = null;

/// What an action did, on the line above the panel of errors.
function say(text) {
  notice.textContent = text;
}

/// An error goes to the panel, which keeps the last ones; the line of what went well is cleared.
function fail(text) {
  notice.textContent = '';
  addMessage(text);
}

function setGone(gone) {
  goneBanner.hidden = !gone;
  document.body.classList.toggle('gone', gone);
  document.body.dataset.state = gone ? 'gone' : 'open';
}

function showServer(server) {
  started = typeof server.started === 'number' ? server.started : null;
  setText(fact('FactVersion'), server.version);
  setText(fact('FactUsers'), server.users);
  setText(fact('FactDuels'), server.duels);
  showLimits(server.limits);
  showUptime();
}

function showUptime() {
  setText(fact('FactUptime'), started === null ? '' : formatSpan(Date.now() / 1000 - started));
}

async function refreshOnce() {
  const [server, users, bans, access, audit] = await Promise.all([
    apiGet('/api/server'), apiGet('/api/users'), loadBans(), loadAccess(), loadAudit(),
  ]);
  showServer(server);
  showUsers(users);
  showBans(bans);
  showAccess(access);
  showAudit(audit);
}

/// Asks the server for everything the page shows. One request round at a time: a
/// refresh asked for during one runs once it ends.
async function refresh() {
  if (running) {
    again = true;
    return running;
  }
  clearTimeout(timer);
  running = (async () => {
    do {
      again = false;
      try {
        await refreshOnce();
        setGone(false);
      } catch (error) {
        if (error instanceof ServerGone) setGone(true);
        else if (error instanceof ApiError) fail(error.message);
        else throw error;
      }
    } while (again);
  })();
  try {
    await running;
  } finally {
    running = null;
    schedule();
  }
}

// A hidden tab asks nothing; it catches up as soon as it is shown again.
function schedule() {
  clearTimeout(timer);
  if (!document.hidden) timer = setTimeout(refresh, kPollMs);
}

document.addEventListener('visibilitychange', () => {
  if (document.hidden) clearTimeout(timer);
  else refresh();
});

async function afterAction(text) {
  say(text);
  await refresh();
}

announceForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  const control = announceForm.querySelector('button');
  control.disabled = true;
  try {
    await apiPost('/api/announce', { text: announceText.value });
    announceText.value = '';
    await afterAction('告知しました。');
  } catch (error) {
    fail(error.message);
  } finally {
    control.disabled = false;
  }
});

initUsers(afterAction);
initBanDialog(afterAction);
initBans(afterAction, fail, refresh);
initAccess(refresh);
initAudit(refresh);
setInterval(showUptime, 1000);
refresh();
