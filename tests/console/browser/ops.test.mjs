// The operations page "運用" in a real browser against the real lobbyd: each action taken
// through the page, and its effect seen where it lands (a game client's bytes, the deny
// file, the operator API).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  callApi, kConsole, kSjis, launchBrowser, LobbyClient, messagesOf, openConsole, saveScreenshot, sleep, startLobbyd, until,
} from './support.mjs';

const kSettings = 'SoftVersion=3\r\nDNSFlag=False\r\nMaxConnectionsPerAddress=200\r\nLoginRate=1000\r\nConnectRate=1000\r\n';
const sjis = new TextDecoder('shift_jis');

/// The lines a client received, decoded, without the periodic status lists.
function received(client) {
  return sjis.decode(client.bytes).split('\r\n').slice(0, -1)
    .filter((line) => !line.startsWith('Admin,AllStatus,') && !line.startsWith('Admin,UpdateStatus,'));
}

async function login(name, status, wait) {
  const client = await LobbyClient.connect();
  await client.login(name, status, wait);
  return client;
}

/// Opens the console and follows its link "運用" to the operations page.
async function openOps(browser, token) {
  const page = await openConsole(browser, token);
  await Promise.all([page.waitForURL(`${kConsole}/ops`), page.click('#OpsLink')]);
  await page.waitForSelector('body[data-state="open"]');
  return page;
}

const userRow = (page, name) => page.locator('#UserRows tr', { has: page.locator('td.name', { hasText: new RegExp(`^${name}$`) }) });
const shownNames = (page) => page.$$eval('#UserRows td.name', (cells) => cells.map((c) => c.textContent));
const accessNames = (page) => page.$$eval('#AccessRows td.name', (cells) => cells.map((c) => c.textContent));
const noSidewaysScroll = (page) => page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);

describe('the operations page of a running lobby', () => {
  let server, browser, page, token;
  const clients = {};

  before(async () => {
    server = await startLobbyd(kSettings);
    token = server.token();
    browser = await launchBrowser();
    clients.alice = await login('alice');
    clients.tarou = await login(kSjis.tarou, kSjis.break, 'WaitNG');
    clients.carol = await login('carol', kSjis.wantDuel);
    page = await openOps(browser, token);
  });

  after(async () => {
    for (const client of Object.values(clients)) client.close();
    await browser?.close();
    await server?.stop();
  });

  test('shows the server and its users as the API gives them, and filters them', async () => {
    const facts = (await callApi(token, '/api/server')).body;
    await until(async () => (await page.textContent('#FactUsers')) === '3');
    assert.equal(await page.textContent('#FactVersion'), String(facts.version));
    assert.equal(await page.textContent('#FactDuels'), String(facts.duels));
    assert.notEqual(await page.textContent('#FactUptime'), '');
    assert.deepEqual(await shownNames(page), ['alice', '太郎', 'carol']);
    const tarou = userRow(page, '太郎');
    assert.equal(await tarou.locator('td.address').textContent(), '127.0.0.1');
    assert.equal(await tarou.locator('td.status').textContent(), '休憩');
    assert.equal(await tarou.locator('td.partner').textContent(), '—');
    assert.equal(await tarou.locator('td.name').evaluate((cell) => getComputedStyle(cell).color), 'rgb(0, 160, 0)', 'WaitNG in green');
    await page.fill('#UserFilter', 'CAR');
    assert.deepEqual(await shownNames(page), ['carol']);
    await page.fill('#UserFilter', '休憩');
    assert.deepEqual(await shownNames(page), ['太郎']);
    await page.fill('#UserFilter', '');
    assert.deepEqual(await shownNames(page), ['alice', '太郎', 'carol']);
  });

  test('shows every limit in force with its value and what it bounds, read only', async () => {
    const { limits } = (await callApi(token, '/api/server')).body;
    const shown = await page.$$eval('#LimitRows tr', (rows) => rows.map((row) => [...row.children].map((c) => c.textContent)));
    assert.deepEqual(shown.map(([key]) => key), Object.keys(limits));
    for (const [key, value, meaning] of shown) {
      assert.ok(value.startsWith(String(limits[key])), `${key}: ${value}`);
      assert.notEqual(meaning, '', `${key} says what it bounds`);
    }
    assert.ok(shown.some(([key, value]) => key === 'MaxConnectionsPerAddress' && value === '200'), 'the settings file\'s value');
    assert.equal(await page.$$eval('#LimitRows input, #LimitRows button', (controls) => controls.length), 0);
  });

  test('refreshes by itself: a login shows up without a reload', async () => {
    clients.dave = await login('dave');
    assert.ok(await until(async () => (await shownNames(page)).includes('dave'), 10000), 'dave appeared');
    assert.equal(await page.textContent('#FactUsers'), '4');
  });

  test('kick with a message: that user alone hears it, then Admin,AccessDeny', async () => {
    for (const client of Object.values(clients)) client.bytes = Buffer.alloc(0);
    await userRow(page, 'carol').locator('button.kick').click();
    await page.fill('#KickMessage', 'ルール違反です');
    await page.click('#KickOK');
    await page.waitForSelector('#KickDialog', { state: 'hidden' });
    const carol = clients.carol;
    assert.ok(await until(() => received(carol).length >= 2), `carol got ${received(carol)}`);
    const [message, deny] = received(carol);
    assert.match(message, /^管理者,ServerChat,"ルール違反です","[^"]+",<\/END>$/);
    assert.equal(deny, 'Admin,AccessDeny,</END>');
    carol.close();
    delete clients.carol;
    assert.ok(await until(async () => !(await shownNames(page)).includes('carol'), 10000), 'carol left the table');
    for (const other of Object.values(clients)) assert.ok(!received(other).some((line) => line.includes('ServerChat')), 'nobody else heard it');
    assert.match(await page.textContent('#Notice'), /carol/);
  });

  test('a kick without a message sends only Admin,AccessDeny', async () => {
    const dave = clients.dave;
    dave.bytes = Buffer.alloc(0);
    await userRow(page, 'dave').locator('button.kick').click();
    await page.click('#KickOK');
    assert.ok(await until(() => received(dave).length >= 1));
    assert.deepEqual(received(dave), ['Admin,AccessDeny,</END>']);
    dave.close();
    delete clients.dave;
  });

  test('announce: every user hears it, the chat shows it, and a bad text is refused with the reason', async () => {
    const console = await openConsole(browser, token);
    for (const client of Object.values(clients)) client.bytes = Buffer.alloc(0);
    await page.fill('#AnnounceText', 'メンテナンスは22時からです');
    await page.click('#AnnounceForm button');
    for (const client of Object.values(clients)) {
      assert.ok(await until(() => received(client).length >= 1));
      assert.match(received(client)[0], /^管理者,ServerChat,"メンテナンスは22時からです","[^"]+",<\/END>$/);
    }
    await page.locator('#Notice', { hasText: '告知しました' }).waitFor();
    assert.equal(await page.inputValue('#AnnounceText'), '', 'the box is emptied');
    await console.locator('#ChatWindow .line', { hasText: 'メンテナンスは22時からです' }).waitFor();
    await console.close();

    for (const client of Object.values(clients)) client.bytes = Buffer.alloc(0);
    await page.fill('#AnnounceText', 'say "hi"');
    const [reason] = await messagesOf(page, 1, () => page.click('#AnnounceForm button'));
    const refused = await callApi(token, '/api/announce', { text: 'say "hi"' });
    assert.equal(refused.status, 400);
    assert.equal(reason, refused.body.error, 'the server\'s reason, in the panel of errors');
    assert.equal(await page.textContent('#Notice'), '', 'no word of success stays beside it');
    assert.equal(await page.inputValue('#AnnounceText'), 'say "hi"', 'the text stays to be mended');
    await page.fill('#AnnounceText', '');
    for (const client of Object.values(clients)) assert.deepEqual(received(client), []);
  });

  test('the audit view lists today\'s actions, newest first, and the server searches it', async () => {
    await page.fill('#AnnounceText', 'audit-check');
    await page.click('#AnnounceForm button');
    await page.locator('#Notice', { hasText: '告知しました' }).waitFor();
    const first = page.locator('#AuditRows tr').first();
    assert.ok(await until(async () => (await first.locator('td.reason').textContent()) === 'audit-check', 10000));
    assert.equal(await first.locator('td.action').textContent(), '告知');
    assert.equal(await first.locator('td.who').textContent(), 'console');
    assert.equal(await first.locator('td.address').textContent(), '127.0.0.1');
    assert.equal(await first.locator('td.result').textContent(), 'sent');
    // The kick of carol, with the word she was sent, is further down; a search finds it.
    await page.fill('#AuditSearch', 'carol');
    await page.press('#AuditSearch', 'Enter');
    assert.ok(await until(async () => (await page.$$eval('#AuditRows td.target', (c) => c.map((e) => e.textContent))).join() === 'carol'));
    assert.equal(await page.textContent('#AuditRows tr td.action'), '切断');
    assert.equal(await page.textContent('#AuditRows tr td.reason'), 'ルール違反です');
    await page.fill('#AuditSearch', '');
    await page.press('#AuditSearch', 'Enter');
    assert.ok(await until(async () => (await page.$$eval('#AuditRows tr', (r) => r.length)) > 2));
  });

  test('the access log: searched, newest first, paged, with each outcome', async () => {
    const crowd = [];
    for (let i = 0; i < 55; ++i) crowd.push(await login(`pg${String(i).padStart(2, '0')}`));
    // The same name twice: the second is refused as in use.
    const twin = await LobbyClient.connect();
    twin.send('pg54', 'NewUser', ' ', 'WaitOK', '0');
    try {
      const search = async () => (await callApi(token, '/api/access?q=pg&limit=1000')).body;
      assert.ok(await until(async () => (await search()).length === 56), 'the refused twin is logged too');
      const expected = await search();
      await page.fill('#AccessSearch', 'pg');
      await page.press('#AccessSearch', 'Enter');
      assert.ok(await until(async () => (await accessNames(page)).length === 50 && (await accessNames(page))[0] === 'pg54'));
      assert.deepEqual(await accessNames(page), expected.slice(0, 50).map((line) => line.name));
      assert.equal(await page.textContent('#AccessRows tr:first-child td.outcome'), '名前が使用中');
      assert.equal(await page.textContent('#AccessRows tr:nth-child(2) td.outcome'), 'ログイン');
      assert.equal(await page.isDisabled('#AccessNewer'), true);
      await page.click('#AccessOlder');
      assert.ok(await until(async () => (await accessNames(page)).length === 6));
      assert.deepEqual(await accessNames(page), expected.slice(50).map((line) => line.name));
      assert.equal(await page.isDisabled('#AccessOlder'), true);
      await page.click('#AccessNewer');
      assert.ok(await until(async () => (await accessNames(page)).length === 50));
      await page.fill('#AccessSearch', 'pg07');
      await page.press('#AccessSearch', 'Enter');
      assert.ok(await until(async () => (await accessNames(page)).join() === 'pg07'));
    } finally {
      for (const client of [...crowd, twin]) client.close();
    }
  });

  test('at 390 px the page and its dialogs need no sideways scroll', async () => {
    const narrow = await browser.newPage();
    try {
      await narrow.setViewportSize({ width: 390, height: 844 });
      const longName = `long${'W'.repeat(20)}`;
      clients.long = await login(longName);
      await narrow.goto(`${kConsole}/ops`);
      await narrow.waitForSelector('body[data-state="open"]');
      await userRow(narrow, longName).waitFor();
      await narrow.locator('#AccessRows tr').first().waitFor();
      assert.ok(await noSidewaysScroll(narrow), 'the page');
      await saveScreenshot(narrow, 'ops-390.png');
      for (const [opener, dialog] of [['button.kick', '#KickDialog'], ['button.ban', '#BanDialog']]) {
        await userRow(narrow, longName).locator(opener).click();
        await narrow.waitForSelector(`${dialog}[open]`);
        assert.ok(await noSidewaysScroll(narrow), dialog);
        const box = await narrow.locator(dialog).boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 390, `${dialog} within the screen`);
        await narrow.click(`${dialog} .cancel`);
      }
    } finally {
      await narrow.close();
    }
  });

  test('the ban dialog shows whom the ban puts out before it bans, and warns when it is everyone', async () => {
    const denyFile = path.join(server.dir, 'AccessDeny.txt');
    const solo = await login('solo1');
    try {
      // Everyone here comes from 127.0.0.1: a ban of the address would empty the lobby.
      await userRow(page, 'solo1').waitFor({ timeout: 10000 });
      await userRow(page, 'solo1').locator('button.ban').click();
      await page.waitForSelector('#BanDialog[open]');
      await page.locator('#BanPreviewUsers', { hasText: /人が切断されます/ }).waitFor();
      const everyone = (await callApi(token, '/api/users')).body.map((user) => user.name);
      assert.deepEqual(await page.$$eval('#BanPreviewNames li', (items) => items.map((item) => item.textContent)), everyone);
      assert.match(await page.textContent('#BanPreviewLines'), /\d+行に一致/);
      assert.equal(await page.isVisible('#BanPreviewWarning'), true, 'the warning');
      assert.equal(await page.textContent('#BanOK'), '確認して禁止する');
      await page.click('#BanDialog .cancel');
      assert.ok(!fs.existsSync(denyFile) || !fs.readFileSync(denyFile, 'latin1').includes('127.0.0.1'), 'a cancel bans nothing');
      assert.equal((await callApi(token, '/api/users')).body.length, everyone.length, 'nobody was put out');

      // Any entry, from the form: it names one user, and the ban puts out that one alone.
      solo.bytes = Buffer.alloc(0);
      await page.fill('#BanAddEntry', 'solo');
      await page.click('#BanAddForm button');
      await page.locator('#BanPreviewUsers', { hasText: '1人が切断されます' }).waitFor();
      assert.deepEqual(await page.$$eval('#BanPreviewNames li', (items) => items.map((item) => item.textContent)), ['solo1']);
      assert.equal(await page.isVisible('#BanPreviewWarning'), false);
      await page.locator('#BanForm label', { hasText: /^1日$/ }).click();
      await page.fill('#BanReason', 'test');
      await page.click('#BanOK');
      await page.waitForSelector('#BanDialog', { state: 'hidden' });
      assert.ok(await until(() => received(solo).includes('Admin,AccessDeny,</END>')), 'solo1 is put out');
      assert.ok(fs.readFileSync(denyFile, 'latin1').split('\r\n').includes('solo'));
      const row = page.locator('#BanRows tr', { has: page.locator('td.entry', { hasText: /^solo$/ }) });
      await row.waitFor();
      assert.equal(await row.locator('td.reason').textContent(), 'test');
      assert.match(await row.locator('td.set').textContent(), /^console \d\d:\d\d:\d\d$/, 'who set it, and when');
      assert.match(await row.locator('td.expires').textContent(), /あと(23時間|1日)/);
    } finally {
      solo.close();
      await callApi(token, '/api/unban', { entry: 'solo' });
    }
  });

  test('a line of the access log is banned by its name or its address', async () => {
    const denyFile = path.join(server.dir, 'AccessDeny.txt');
    const stranger = await login('Zed');
    try {
      await page.fill('#AccessSearch', 'Zed');
      await page.press('#AccessSearch', 'Enter');
      const row = page.locator('#AccessRows tr', { has: page.locator('td.name', { hasText: /^Zed$/ }) });
      await row.waitFor({ timeout: 10000 });
      await row.locator('button.ban').click();
      await page.waitForSelector('#BanDialog[open]');
      assert.deepEqual(await page.$$eval('#BanTargets label', (labels) => labels.map((label) => label.textContent)),
        ['アドレス 127.0.0.1', '名前「Zed」']);
      await page.locator('#BanTargets label', { hasText: '名前' }).click();
      await page.locator('#BanWho', { hasText: '名前「Zed」' }).waitFor();
      await page.locator('#BanPreviewUsers', { hasText: '1人が切断されます' }).waitFor();
      assert.deepEqual(await page.$$eval('#BanPreviewNames li', (items) => items.map((item) => item.textContent)), ['Zed']);
      assert.match(await page.textContent('#BanPreviewLines'), /1行に一致/);
      stranger.bytes = Buffer.alloc(0);
      await page.click('#BanOK');
      await page.waitForSelector('#BanDialog', { state: 'hidden' });
      assert.ok(await until(() => received(stranger).includes('Admin,AccessDeny,</END>')), 'Zed is put out');
      assert.ok(fs.readFileSync(denyFile, 'latin1').split('\r\n').includes(',Zed,'), 'the name field exactly');
      const again = await LobbyClient.connect();
      again.send('Zed', 'NewUser', ' ', 'WaitOK', '0');
      assert.ok(await until(() => again.lines().includes('Admin,AccessDeny,</END>')), 'the name is refused');
      again.close();
      const other = await login('Zedd');
      other.close();
    } finally {
      stranger.close();
      await callApi(token, '/api/unban', { entry: ',Zed,' });
      await page.fill('#AccessSearch', '');
      await page.press('#AccessSearch', 'Enter');
    }
  });

  test('the bans come a page at a time, and the search is the server\'s', async () => {
    const denyFile = path.join(server.dir, 'AccessDeny.txt');
    const lines = Array.from({ length: 120 }, (_, i) => `entry${String(i).padStart(3, '0')}`);
    fs.writeFileSync(denyFile, `${lines.join('\r\n')}\r\n`);
    server.child.kill('SIGHUP');
    const entries = () => page.$$eval('#BanRows td.entry', (cells) => cells.map((c) => c.textContent));
    try {
      assert.ok(await until(async () => (await page.textContent('#BansRange')) === '1–50件目 / 全120件', 10000));
      assert.deepEqual(await entries(), lines.slice(0, 50));
      assert.equal(await page.isDisabled('#BansPrevious'), true);
      await page.click('#BansNext');
      await page.click('#BansNext');
      assert.ok(await until(async () => (await page.textContent('#BansRange')) === '101–120件目 / 全120件'));
      assert.deepEqual(await entries(), lines.slice(100));
      assert.equal(await page.isDisabled('#BansNext'), true);
      await page.fill('#BanSearch', 'entry11');
      await page.press('#BanSearch', 'Enter');
      assert.ok(await until(async () => (await page.textContent('#BansRange')) === '1–10件目 / 全10件'));
      assert.deepEqual(await entries(), lines.slice(110, 120));
    } finally {
      fs.writeFileSync(denyFile, '');
      server.child.kill('SIGHUP');
      await page.fill('#BanSearch', '');
      await page.press('#BanSearch', 'Enter');
      assert.ok(await until(async () => (await entries()).length === 0, 10000));
    }
  });

  test('ban for each duration through the page, then unban', async () => {
    const denyFile = path.join(server.dir, 'AccessDeny.txt');
    const cases = [
      { label: '10分', minutes: 10 },
      { label: '1時間', minutes: 60 },
      { label: '1日', minutes: 1440 },
      { label: '無期限', minutes: null },
    ];
    for (const [i, { label, minutes }] of cases.entries()) {
      const why = `${label}: `;
      const name = `victim${i}`;
      const victim = await login(name);
      await userRow(page, name).waitFor({ timeout: 10000 });
      victim.bytes = Buffer.alloc(0);
      await userRow(page, name).locator('button.ban').click();
      await page.locator('#BanForm label', { hasText: new RegExp(`^${label}$`) }).click();
      await page.fill('#BanReason', `flooding ${i}`);
      const now = Date.now() / 1000;
      await page.click('#BanOK');
      await page.waitForSelector('#BanDialog', { state: 'hidden' });

      const bans = (await callApi(token, '/api/bans')).body;
      assert.equal(bans.length, 1, why + JSON.stringify(bans));
      assert.equal(bans[0].entry, ',127.0.0.1,', why);
      assert.equal(bans[0].reason, `flooding ${i}`, why);
      if (minutes === null) assert.equal(bans[0].expires, null, why);
      else assert.ok(Math.abs(bans[0].expires - (now + minutes * 60)) < 90, `${why}expires ${bans[0].expires}`);
      assert.ok(fs.readFileSync(denyFile, 'latin1').includes(',127.0.0.1,'), why);
      assert.ok(await until(() => received(victim).includes('Admin,AccessDeny,</END>')), `${why}the user at the address is put out`);
      const row = page.locator('#BanRows tr', { has: page.locator('td.entry', { hasText: ',127.0.0.1,' }) });
      await row.waitFor();
      if (minutes === null) assert.equal(await row.locator('td.expires').textContent(), '無期限', why);
      else assert.match(await row.locator('td.expires').textContent(), /あと/, why);

      // While banned, a login from the address is refused, and the access log says so.
      const refused = await LobbyClient.connect();
      refused.send(`late${i}`, 'NewUser', ' ', 'WaitOK', '0');
      await page.fill('#AccessSearch', `late${i}`);
      await page.press('#AccessSearch', 'Enter');
      assert.ok(await until(async () => (await page.$$eval('#AccessRows td.outcome', (c) => c.map((e) => e.textContent))).join() === '接続禁止', 10000), why);
      refused.close();
      victim.close();

      await row.locator('button.unban').click();
      await row.waitFor({ state: 'detached' });
      assert.deepEqual((await callApi(token, '/api/bans')).body, [], why);
      assert.ok(!fs.readFileSync(denyFile, 'latin1').includes(',127.0.0.1,'), why);
      (await login(`back${i}`)).close();
    }
    assert.equal(await page.isVisible('#BansEmpty'), true);
  });
});

describe('the operations page while hidden', () => {
  test('asks the API every few seconds while shown, nothing while the tab is hidden, and at once when shown again', async () => {
    const server = await startLobbyd(kSettings);
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.clock.install();
      await page.goto(`${kConsole}/login`);
      await page.fill('#token', server.token());
      await Promise.all([page.waitForURL(`${kConsole}/`), page.click('button[type=submit]')]);
      let asked = 0;
      page.on('request', (request) => { if (request.url().endsWith('/api/server')) ++asked; });
      // A request the page makes reaches the test a moment later: a round trip to the page and a short wait.
      const settle = async () => { await page.evaluate(() => 0); await sleep(300); };
      await page.goto(`${kConsole}/ops`);
      await page.waitForSelector('body[data-state="open"]');
      // From here the page's time moves only when the test moves it.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
      await settle();
      let before = asked;
      await page.clock.runFor(3500);
      assert.ok(await until(() => asked > before), 'asked again after a few seconds');
      const setHidden = (hidden) => page.evaluate((value) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      await settle();
      await setHidden(true);
      before = asked;
      await page.clock.runFor(60000);
      await settle();
      assert.equal(asked, before, 'nothing asked while hidden');
      await setHidden(false);
      assert.ok(await until(() => asked > before), 'asked once shown');
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});

describe('when the server goes', () => {
  test('the tables stay, greyed, under a banner', async () => {
    const server = await startLobbyd(kSettings);
    const browser = await launchBrowser();
    const client = await login('alice');
    try {
      const page = await openOps(browser, server.token());
      await userRow(page, 'alice').waitFor();
      const nameColour = () => userRow(page, 'alice').locator('td.name').evaluate((cell) => getComputedStyle(cell).color);
      assert.equal(await nameColour(), 'rgb(0, 0, 0)');
      assert.equal(await page.isHidden('#ServerGone'), true);
      await server.stop();
      await page.waitForSelector('#ServerGone:not([hidden])', { timeout: 10000 });
      assert.equal(await nameColour(), 'rgb(130, 130, 130)');
      await saveScreenshot(page, 'ops-gone.png');
    } finally {
      client.close();
      await browser.close();
      await server.stop();
    }
  });
});
