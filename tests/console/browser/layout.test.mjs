// Both console pages at phone sizes: no part covers another, none leaves the screen
// sideways, and every control can be tapped, with and without the "server gone" banner,
// with the panel of messages closed and open.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  callApi, kConsole, kSjis, launchBrowser, LobbyClient, messagesOf, openConsole, saveScreenshot, startLobbyd,
} from './support.mjs';

const kSettings = 'SoftVersion=3\r\nDNSFlag=False\r\nMaxConnectionsPerAddress=100\r\nLoginRate=1000\r\nConnectRate=1000\r\n';
const kSizes = [[360, 640], [390, 664], [390, 844]];

/// In the page: the problems of its layout, as text. Parts are the visible elements an
/// operator reads or taps; a part inside another is not an overlap. What a scrolled box
/// clips away is not there.
function layoutProblems() {
  const kParts = 'a, button, input, summary, canvas, label, h1, h2, dt, dd, th, td, li, p, table, details, '
    + '[role=listbox], [role=log], .panel, .user-count, .figures-head > *, .figures-foot > *, .badge, '
    + '.messages-title, .messages-latest, .gone-banner';
  const kTappable = 'a, button, input, summary, canvas, [role=listbox], [role=log]';
  const name = (e) => e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}"${e.textContent.trim().slice(0, 20)}"`;
  function visibleBox(element) {
    // A closed <details> keeps its content laid out, but unseen.
    if (!element.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true })) return null;
    let { left, top, right, bottom } = element.getBoundingClientRect();
    for (let up = element.parentElement; up && up !== document.body; up = up.parentElement) {
      const clip = getComputedStyle(up);
      if (clip.overflowX === 'visible' && clip.overflowY === 'visible') continue;
      const box = up.getBoundingClientRect();
      left = Math.max(left, box.left); right = Math.min(right, box.right);
      top = Math.max(top, box.top); bottom = Math.min(bottom, box.bottom);
    }
    return right - left > 1 && bottom - top > 1 ? { left, top, right, bottom } : null;
  }
  const parts = [...document.querySelectorAll(kParts)].map((e) => [e, visibleBox(e)]).filter(([, box]) => box);
  const problems = [];
  if (document.documentElement.scrollWidth > document.documentElement.clientWidth) problems.push('the page scrolls sideways');
  for (const [element, box] of parts) {
    if (box.left < -0.5 || box.right > document.documentElement.clientWidth + 0.5) problems.push(`${name(element)} leaves the screen sideways`);
  }
  for (let i = 0; i < parts.length; ++i) {
    for (let j = i + 1; j < parts.length; ++j) {
      const [a, boxA] = parts[i];
      const [b, boxB] = parts[j];
      if (a.contains(b) || b.contains(a)) continue;
      const width = Math.min(boxA.right, boxB.right) - Math.max(boxA.left, boxB.left);
      const height = Math.min(boxA.bottom, boxB.bottom) - Math.max(boxA.top, boxB.top);
      // Neighbours may share a border line.
      if (width > 1 && height > 1) problems.push(`${name(a)} overlaps ${name(b)}`);
    }
  }
  for (const [element] of parts.filter(([e]) => e.matches(kTappable))) {
    element.scrollIntoView({ block: 'center', inline: 'nearest' });
    const box = visibleBox(element);
    const hit = box && document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    if (!hit || !(element === hit || element.contains(hit))) problems.push(`${name(element)} is covered by ${hit ? name(hit) : 'nothing'}`);
  }
  window.scrollTo(0, 0);
  return problems;
}

describe('the pages at phone sizes', () => {
  let server, browser, first, ops;
  const clients = [];

  before(async () => {
    server = await startLobbyd(kSettings);
    browser = await launchBrowser();
    const names = ['alice', kSjis.tarou, `long${'W'.repeat(40)}`, 'carol'];
    for (const name of names) {
      const client = await LobbyClient.connect();
      await client.login(name, kSjis.wantDuel);
      clients.push(client);
    }
    clients[0].send('alice', 'Chat', `a long line ${'w'.repeat(300)}`);
    const token = server.token();
    await callApi(token, '/api/ban', { entry: 'spammer.example', minutes: 60, reason: 'flood' });
    first = await openConsole(browser, token);
    ops = await openConsole(browser, token);
    await ops.goto(`${kConsole}/ops`);
    await ops.waitForSelector('body[data-state="open"]');
    // A message in each page's panel: a reload's answer, an announce the server refuses.
    await messagesOf(first, 1, () => first.click('#UpdateDenyButton'));
    await ops.fill('#AnnounceText', 'say "hi"');
    await messagesOf(ops, 1, () => ops.click('#AnnounceForm button'));
    await ops.waitForSelector('#LimitRows tr');
  });

  after(async () => {
    for (const client of clients) client.close();
    await browser?.close();
    await server?.stop();
  });

  test('nothing overlaps, leaves the screen or is covered, at each size, with and without the banner', async () => {
    const problems = [];
    for (const gone of [false, true]) {
      if (gone) {
        await server.stop();
        await first.waitForSelector('#ServerGone:not([hidden])');
        await ops.waitForSelector('#ServerGone:not([hidden])', { timeout: 10000 });
      }
      for (const [width, height] of kSizes) {
        for (const [which, page] of [['first page', first], ['operations page', ops]]) {
          await page.setViewportSize({ width, height });
          for (const open of [false, true]) {
            await page.$eval('#MessagePanel', (panel, value) => { panel.open = value; }, open);
            const where = `${which} at ${width}x${height}${gone ? ', server gone' : ''}, messages ${open ? 'open' : 'closed'}`;
            for (const problem of await page.evaluate(layoutProblems)) problems.push(`${where}: ${problem}`);
          }
          if (width === 360) await saveScreenshot(page, `${which === 'first page' ? 'console' : 'ops'}-360${gone ? '-gone' : ''}.png`);
        }
      }
    }
    assert.deepEqual(problems, []);
  });
});
