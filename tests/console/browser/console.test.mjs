// The operator console in a real browser against the real lobbyd with live clients.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import {
  canConnect, kConsole, kConsolePort, kLobbyPort, kSjis, launchBrowser, LobbyClient, messagesOf, openConsole, panelMessages,
  saveScreenshot, startLobbyd, until,
} from './support.mjs';

const kSettings = 'SoftVersion=3\r\nDNSFlag=False\r\n';
// Every test client logs in from 127.0.0.1: the per-address bounds must let dozens through.
const kCrowdSettings = `${kSettings}MaxConnectionsPerAddress=100\r\nLoginRate=1000\r\nConnectRate=1000\r\n`;

/// A raw request, so the test sees exactly what the server answers.
function request(pathName, { method = 'GET', headers = {}, body = null } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: kConsolePort, path: pathName, method, headers });
    req.on('response', (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    req.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve({ status: response.statusCode, headers: response.headers, body: '' });
    });
    req.on('error', reject);
    req.end(body ?? undefined);
  });
}

/// The console's own form's login, as a browser sends it.
function formLogin(token, origin = kConsole) {
  const body = `token=${token}`;
  const headers = { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) };
  if (origin) headers.Origin = origin;
  return request('/login', { method: 'POST', headers, body });
}

async function sessionCookie(token) {
  const answer = await formLogin(token);
  assert.equal(answer.status, 303);
  return answer.headers['set-cookie'][0].split(';')[0];
}

function upgrade(cookie, origin) {
  return request('/ws', {
    headers: {
      Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', Cookie: cookie, Origin: origin,
    },
  });
}

const noSidewaysScroll = (page) => page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);
const rows = (page, list) => page.$$eval(`#${list} .row`, (elements) => elements.map((e) => e.textContent));
const colour = (page, index) => page.$eval(`#NameList .row:nth-child(${index + 1})`, (e) => getComputedStyle(e).color);

describe('the console of a running lobby', () => {
  let server, browser, page;
  const clients = [];

  before(async () => {
    server = await startLobbyd(kCrowdSettings);
    browser = await launchBrowser();
    const users = [
      ['alice', ' ', 'WaitOK'],
      [kSjis.tarou, kSjis.break, 'WaitNG'],
      ['carol', kSjis.wantDuel, 'WaitOK'],
      ['<script>alert(1)</script>', ' ', 'WaitNG'],
    ];
    for (const [name, status, wait] of users) {
      const client = await LobbyClient.connect();
      await client.login(name, status, wait);
      clients.push(client);
    }
    page = await openConsole(browser, server.token());
  });

  after(async () => {
    for (const client of clients) client.close();
    await browser?.close();
    await server?.stop();
  });

  test('without the token: 401 and no data', async () => {
    for (const target of ['/', '/console.js', '/ws']) {
      const answer = await request(target);
      assert.equal(answer.status, 401, target);
      assert.match(answer.body, /name="token"/);
      assert.doesNotMatch(answer.body, /alice|carol/);
      assert.match(answer.headers['content-security-policy'], /default-src 'none'/);
    }
    const wrong = await formLogin('0'.repeat(64));
    assert.equal(wrong.status, 401);
    assert.equal(wrong.headers['set-cookie'], undefined);
    // Only the console's own form logs in: not a token in a link, nor another site's form.
    for (const answer of [await request(`/login?token=${server.token()}`), await formLogin(server.token(), 'http://evil.example')]) {
      assert.ok(answer.status === 401 || answer.status === 403, String(answer.status));
      assert.equal(answer.headers['set-cookie'], undefined);
    }
  });

  test('a WebSocket from another origin is refused', async () => {
    const cookie = await sessionCookie(server.token());
    assert.equal((await upgrade(cookie, 'http://evil.example')).status, 403);
    assert.equal((await upgrade('', kConsole)).status, 401);
    assert.equal((await upgrade(cookie, kConsole)).status, 101);
  });

  test('names and status words stand in line, row for row', async () => {
    await until(async () => (await rows(page, 'NameList')).length === 4);
    assert.deepEqual(await rows(page, 'NameList'), ['alice', '太郎', 'carol', '<script>alert(1)</script>']);
    assert.deepEqual(await rows(page, 'StatusList'), [' ', '休憩', '対戦希望', ' ']);
    assert.equal(await page.textContent('#UserCount'), 'オンライン 4人');
    const tops = await page.$$eval('.list .row', (elements) => elements.map((e) => [e.parentElement.id, e.getBoundingClientRect().top]));
    const names = tops.filter(([list]) => list === 'NameList').map(([, top]) => top);
    const words = tops.filter(([list]) => list === 'StatusList').map(([, top]) => top);
    assert.deepEqual(words, names);
  });

  test('a chat line holding <script> shows as text', async () => {
    const line = page.locator('#ChatWindow .line', { hasText: '<script>alert(1)</script>さんが接続しました' });
    await line.waitFor();
    clients[0].send('alice', 'Chat', '<img/src=x/onerror=alert(2)><script>alert(3)</script>');
    await page.locator('#ChatWindow .line', { hasText: 'alice > <img/src=x/onerror=alert(2)><script>alert(3)</script>' }).waitFor();
    assert.equal(await page.$$eval('#ChatWindow script, #ChatWindow img', (elements) => elements.length), 0);
    assert.equal(await page.$$eval('#NameList script', (scripts) => scripts.length), 0);
    assert.deepEqual(page.errors, []);
  });

  test('colours follow the wait word and the selection', async () => {
    assert.equal(await colour(page, 0), 'rgb(0, 0, 0)');
    assert.equal(await colour(page, 1), 'rgb(0, 192, 0)');
    await page.click('#NameList .row:nth-child(2)');
    assert.equal(await colour(page, 1), 'rgb(255, 255, 0)');
    await page.click('#NameList .row:nth-child(1)', { button: 'middle' });
    assert.equal(await colour(page, 0), 'rgb(255, 255, 255)');
    assert.equal(await colour(page, 1), 'rgb(0, 192, 0)');
    const legend = await page.$eval('#WaitNGLegend', (e) => [e.textContent, getComputedStyle(e).color]);
    assert.deepEqual(legend, ['名前が緑のユーザは WaitNG', 'rgb(0, 192, 0)'], 'the legend names the colour');
    await saveScreenshot(page, 'console.png');
  });

  test('a right click on the third name selects it, and 強制切断 sends that user Admin,AccessDeny', async () => {
    await page.click('#NameList .row:nth-child(3)', { button: 'right' });
    assert.deepEqual(await page.$$eval('#NameList .row.selected', (e) => e.map((row) => row.textContent)), ['carol']);
    await page.waitForSelector('#UserPopupMenu:not([hidden])');
    assert.equal(await page.textContent('#DisconnectMenu'), '強制切断');
    for (const client of clients) client.bytes = Buffer.alloc(0);
    await page.click('#DisconnectMenu');
    const carol = clients[2];
    assert.ok(await until(() => carol.lines().length > 0));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(carol.lines(), ['Admin,AccessDeny,</END>']);
    assert.ok(carol.bytes.toString('latin1').includes('Admin,AccessDeny,</END>\r\n'));
    for (const other of [clients[0], clients[1], clients[3]]) assert.deepEqual(other.lines(), []);
    assert.equal(await page.isHidden('#UserPopupMenu'), true);
    assert.deepEqual(await rows(page, 'NameList'), ['alice', '太郎', 'carol', '<script>alert(1)</script>'], 'nobody was removed');
  });

  test('a right click below the last name offers nothing', async () => {
    const box = await page.locator('#NameList').boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height - 20, { button: 'right' });
    assert.equal(await page.$$eval('#NameList .row.selected', (e) => e.length), 0);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await page.isHidden('#UserPopupMenu'), true);
  });

  test('the context-menu key opens the menu at the list, for the row the arrow keys selected', async () => {
    for (const client of clients) client.bytes = Buffer.alloc(0);
    await page.focus('#NameList');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await page.$$eval('#NameList .row.selected', (e) => e.map((row) => row.textContent)), ['太郎']);
    await page.keyboard.press('ContextMenu');
    await page.waitForSelector('#UserPopupMenu:not([hidden])');
    const menu = await page.locator('#UserPopupMenu').boundingBox();
    const list = await page.locator('#NameList').boundingBox();
    assert.ok(Math.abs(menu.x - list.x) < 2 && Math.abs(menu.y - list.y) < 2, 'at the top-left corner of the list');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#UserPopupMenu', { state: 'hidden' });
    for (const client of clients) assert.deepEqual(client.lines(), []);
  });

  test('アクセス制限更新 says there is no file, and how many entries hold', async () => {
    assert.deepEqual(await messagesOf(page, 1, () => page.click('#UpdateDenyButton')),
      ['アクセス制限ファイル AccessDeny.txt がありません（有効な制限 0 件）']);
  });

  test('the selection stays by position when the lists are rebuilt', async () => {
    await page.click('#NameList .row:nth-child(2)');
    clients[0].close();
    await until(async () => (await rows(page, 'NameList')).length === 3);
    assert.deepEqual(await rows(page, 'NameList'), ['太郎', 'carol', '<script>alert(1)</script>']);
    assert.equal(await page.textContent('#UserCount'), 'オンライン 3人', 'the count follows the list');
    assert.deepEqual(await page.$$eval('#NameList .row.selected', (e) => e.map((row) => row.textContent)), ['carol']);
  });

  test('scrolling either list keeps the other in line', async () => {
    for (let i = 0; i < 40; ++i) {
      const client = await LobbyClient.connect();
      await client.login(`user${String(i).padStart(2, '0')}`);
      clients.push(client);
    }
    await until(async () => (await rows(page, 'NameList')).length === 43);
    const scrolls = () => page.evaluate(() => [NameList.scrollTop, StatusList.scrollTop]);
    await page.$eval('#NameList', (list) => { list.scrollTop = 50; });
    await until(async () => (await scrolls())[1] === 50);
    assert.deepEqual(await scrolls(), [50, 50]);
    const box = await page.locator('#StatusList').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.wheel(0, 40);
    await until(async () => (await scrolls())[0] === 90);
    assert.deepEqual(await scrolls(), [90, 90]);
  });
  test('at 390 px neither the page nor its settings dialog scrolls sideways', async () => {
    const narrow = await browser.newPage();
    try {
      await narrow.setViewportSize({ width: 390, height: 844 });
      clients[1].send(kSjis.tarou, 'Chat', 'w'.repeat(300));
      await narrow.goto(`${kConsole}/`);
      await narrow.waitForSelector('#Connection[data-state="open"]');
      await narrow.locator('#ChatWindow .line', { hasText: 'wwww' }).waitFor();
      assert.ok(await noSidewaysScroll(narrow), 'the page');
      for (const id of ['ChatWindow', 'NameList', 'UpdateDenyButton', 'SettingButton', 'Chart', 'OpsLink']) {
        const box = await narrow.locator(`#${id}`).boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 390, `${id} within the screen`);
      }
      await saveScreenshot(narrow, 'console-390.png');
      await narrow.click('#SettingButton');
      await narrow.waitForSelector('#SettingForm:not([hidden])');
      assert.ok(await noSidewaysScroll(narrow), 'the settings dialog');
      await narrow.click('#SetCancelButton');
      await narrow.waitForSelector('#SettingForm', { state: 'hidden' });
    } finally {
      await narrow.close();
    }
  });
});

describe('the settings dialog', () => {
  let server, browser, page;

  before(async () => {
    server = await startLobbyd(kSettings);
    browser = await launchBrowser();
    page = await openConsole(browser, server.token());
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function openDialog() {
    await page.click('#SettingButton');
    await page.waitForSelector('#SettingForm:not([hidden])');
  }

  test('opens on the settings, in the keyboard order of its controls; Enter and Escape press nothing', async () => {
    await openDialog();
    assert.equal(await page.textContent('#SettingFormCaption'), 'サーバ設定');
    assert.equal(await page.inputValue('#SoftVersionEdit'), '3');
    assert.equal(await page.isChecked('#DNSCheckBox'), false);
    await saveScreenshot(page, 'dialog.png');
    const order = ['SoftVersionEdit'];
    await page.focus('#SoftVersionEdit');
    for (let i = 0; i < 12; ++i) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['SoftVersionEdit', 'SetOKButton', 'SetCancelButton', 'DNSCheckBox', 'CharactorCountEdit',
      'AutoServerCheckBox', 'ServerNameEdit', 'AutoIPCheckBox', 'ServerCommentEdit', 'ServerAdminEdit',
      'ServerAdminMailEdit', 'ServerAdminHPEdit', 'ServerCGIEdit']);
    await page.focus('#ServerAdminEdit');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(await page.isVisible('#SettingForm'), true);
    assert.deepEqual(await panelMessages(page), [], 'no check ran');
  });

  test('the automatic address fills and greys the name box; unchecking leaves the text', async () => {
    await page.fill('#ServerNameEdit', 'typed.example');
    await page.check('#AutoIPCheckBox');
    await until(() => page.isDisabled('#ServerNameEdit'));
    assert.equal(await page.isDisabled('#ServerNameEdit'), true);
    const detected = await page.inputValue('#ServerNameEdit');
    assert.match(detected, /^(\d+\.\d+\.\d+\.\d+)?$/);
    await page.uncheck('#AutoIPCheckBox');
    await until(() => page.isEnabled('#ServerNameEdit'));
    assert.equal(await page.inputValue('#ServerNameEdit'), detected);
  });

  test('the four checks show their messages one after the other, in order', async () => {
    await page.check('#AutoServerCheckBox');
    await page.fill('#ServerCGIEdit', '');
    await page.fill('#ServerAdminEdit', '');
    await page.fill('#ServerNameEdit', '');
    await page.fill('#ServerCommentEdit', 'c'.repeat(61));
    assert.deepEqual(await messagesOf(page, 4, () => page.click('#SetOKButton')), [
      'サーバ稼働状況CGIのアドレスを入力して下さい',
      '管理人名を入力して下さい',
      'サーバ名を入力して下さい',
      'サーバのコメントが30文字を越えています',
    ]);
    assert.equal(await page.isVisible('#SettingForm'), true);
    assert.equal(await page.textContent('#SettingFormMessage'), 'サーバのコメントが30文字を越えています', 'the last, in the dialog');
    assert.equal(server.settingsFile().toString('latin1'), kSettings, 'nothing was written');
  });

  test('an empty version box shows the integer error', async () => {
    await page.uncheck('#AutoServerCheckBox');
    await page.fill('#SoftVersionEdit', '');
    assert.deepEqual(await messagesOf(page, 1, () => page.click('#SetOKButton')), ["'' は整数ではありません"]);
    assert.equal(await page.isVisible('#SettingForm'), true);
  });

  test('a character the settings cannot hold is refused and nothing applied', async () => {
    await page.fill('#SoftVersionEdit', '4');
    await page.fill('#ServerCommentEdit', 'party 🎉');
    const [text] = await messagesOf(page, 1, () => page.click('#SetOKButton'));
    assert.match(text, /「🎉」/);
    assert.equal(server.settingsFile().toString('latin1'), kSettings);
  });

  test('OK writes the file and closes the dialog', async () => {
    await page.fill('#SoftVersionEdit', '5');
    await page.fill('#ServerAdminEdit', '太郎');
    await page.fill('#ServerCommentEdit', 'ようこそ');
    await page.click('#SetOKButton');
    await page.waitForSelector('#SettingForm', { state: 'hidden' });
    const file = server.settingsFile();
    assert.match(file.toString('latin1'), /SoftVersion=5\r\n/);
    assert.ok(file.includes(Buffer.concat([Buffer.from('ServerAdminName='), kSjis.tarou, Buffer.from('\r\n')])));
    await openDialog();
    assert.equal(await page.inputValue('#ServerAdminEdit'), '太郎');
    await page.click('#SetCancelButton');
    await page.waitForSelector('#SettingForm', { state: 'hidden' });
  });
  test('messages go to a panel that keeps the newest 50 with their times, and blocks nothing', async () => {
    await openDialog();
    // Each character that the settings cannot hold brings a message of its own.
    const characters = Array.from({ length: 52 }, (_, i) => String.fromCodePoint(0x1f600 + i));
    for (const character of characters) {
      await page.fill('#ServerCommentEdit', character);
      await page.click('#SetOKButton');
      await page.locator('#SettingFormMessage', { hasText: `「${character}」` }).waitFor();
    }
    await page.click('#SetCancelButton');
    await page.waitForSelector('#SettingForm', { state: 'hidden' });
    const texts = (await panelMessages(page)).map((message) => message.text);
    const kept = characters.slice(2).reverse();
    assert.equal(texts.length, 50, 'the two oldest of these, and all before them, are gone');
    texts.forEach((text, i) => assert.ok(text.startsWith(`「${kept[i]}」`), `${i}: ${text}`));
    assert.equal(await page.textContent('#MessageCount'), '50');
    assert.ok((await page.textContent('#MessageLatest')).startsWith(`「${kept[0]}」`), 'the newest on the closed panel');
    const times = await page.$$eval('#MessageList time', (elements) => elements.map((e) => e.textContent));
    assert.ok(times.every((time) => /^\d\d:\d\d:\d\d$/.test(time)), times.join());

    // Open, the panel takes nothing away: the page's buttons work beside it.
    await page.click('#MessagePanel summary');
    assert.equal(await page.isVisible('#MessageList li:first-child time'), true);
    const reloaded = 'アクセス制限ファイル AccessDeny.txt がありません（有効な制限 0 件）';
    assert.deepEqual(await messagesOf(page, 1, () => page.click('#UpdateDenyButton')), [reloaded]);
    assert.equal((await panelMessages(page)).length, 50);
    // The same message again counts at the top rather than pushing out one more.
    assert.deepEqual(await messagesOf(page, 1, () => page.click('#UpdateDenyButton')), [reloaded]);
    const now = await panelMessages(page);
    assert.equal(now.length, 50);
    assert.equal(await page.textContent('#MessageList li:first-child .message-repeats'), '×2');
    assert.ok(now[1].text.startsWith(`「${kept[0]}」`));
    assert.ok(now[49].text.startsWith(`「${kept[48]}」`));
    assert.deepEqual(page.errors, []);
  });
});

describe('the first start', () => {
  test('the dialog holds the ports closed until it is closed', async () => {
    const server = await startLobbyd(null);
    const browser = await launchBrowser();
    try {
      assert.equal(await canConnect(kLobbyPort), false);
      const page = await openConsole(browser, server.token());
      await page.waitForSelector('#SettingForm:not([hidden])');
      assert.equal(await canConnect(kLobbyPort), false);
      await page.click('#SettingFormClose');
      await page.waitForSelector('#SettingForm', { state: 'hidden' });
      assert.ok(await until(() => canConnect(kLobbyPort)), 'the lobby listens once the dialog is closed');
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});

describe('when the server goes', () => {
  test('the chat and the lists stay, greyed, under a banner', async () => {
    const server = await startLobbyd(kSettings);
    const browser = await launchBrowser();
    const client = await LobbyClient.connect();
    try {
      await client.login('alice', ' ', 'WaitNG');
      const page = await openConsole(browser, server.token());
      assert.ok(await until(async () => (await rows(page, 'NameList')).length === 1));
      const look = () => page.evaluate(() => [
        getComputedStyle(NameList).backgroundColor, getComputedStyle(NameList.firstElementChild).color,
        getComputedStyle(ChatWindow).backgroundColor]);
      assert.deepEqual(await look(), ['rgb(255, 255, 255)', 'rgb(0, 192, 0)', 'rgb(255, 255, 255)']);
      assert.equal(await page.isHidden('#ServerGone'), true);
      await server.stop();
      await page.waitForSelector('#ServerGone:not([hidden])');
      assert.match(await page.textContent('#ServerGone'), /サーバとの接続が切れました/);
      assert.deepEqual(await look(), ['rgb(228, 228, 228)', 'rgb(130, 130, 130)', 'rgb(228, 228, 228)']);
      assert.deepEqual(await rows(page, 'NameList'), ['alice'], 'the last list stays');
      await saveScreenshot(page, 'console-gone.png');
    } finally {
      client.close();
      await browser.close();
      await server.stop();
    }
  });
});
