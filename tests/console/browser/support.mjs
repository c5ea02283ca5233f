// Support for the console's browser tests: the real lobbyd in a temporary directory,
// loopback game clients, and Debian's chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const kLobbyPort = 5722;
export const kConsolePort = 5723;
export const kRelayPort = 5724;
export const kConsole = `http://127.0.0.1:${kConsolePort}`;
export const kArtifacts = path.join(path.dirname(new URL(import.meta.url).pathname), 'artifacts');

const kChromium = process.env.CHROMIUM || '/usr/bin/chromium';
const kChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Waits until the condition holds, at most timeout ms; returns its last value.
export async function until(condition, timeout = 5000, step = 20) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value || Date.now() >= deadline) return value;
    await sleep(step);
  }
}

export function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

/// The program takes no arguments, so it listens on its own ports: they must be free.
async function waitForFreePorts() {
  const free = await until(async () => {
    for (const port of [kLobbyPort, kConsolePort, kRelayPort]) if (await canConnect(port)) return false;
    return true;
  }, 10000, 200);
  if (!free) throw new Error(`ports ${kLobbyPort}, ${kConsolePort} and ${kRelayPort} must be free for the browser tests`);
}

/// lobbyd in a fresh directory with its own copy of the executable (the settings file
/// lies beside it). settings: the file's text, or null for a first start without one.
export async function startLobbyd(settings) {
  const binary = process.env.LOBBYD;
  if (!binary) throw new Error('LOBBYD must name the lobbyd executable');
  await waitForFreePorts();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lobbyd-console-'));
  fs.copyFileSync(binary, path.join(dir, 'lobbyd'));
  fs.chmodSync(path.join(dir, 'lobbyd'), 0o755);
  fs.mkdirSync(path.join(dir, 'log'));
  if (settings !== null) fs.writeFileSync(path.join(dir, 'lobbyd.ini'), settings);
  const child = spawn('./lobbyd', [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = {
    dir,
    child,
    stdout: '',
    stderr: '',
    token: () => fs.readFileSync(path.join(dir, 'console.token'), 'utf8').trim(),
    settingsFile: () => fs.readFileSync(path.join(dir, 'lobbyd.ini')),
    /// Stops it as the operator would (SIGTERM), killing it if it does not end in time.
    /// Throws when a sanitizer in the binary reported anything.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        if (!(await until(() => child.exitCode !== null || child.signalCode !== null, 5000))) child.kill('SIGKILL');
        await exited;
      }
      fs.rmSync(dir, { recursive: true, force: true });
      if (/Sanitizer|runtime error:/.test(server.stderr)) throw new Error(`lobbyd reported:\n${server.stderr}`);
    },
  };
  // The server's log, start-up lines included, is its standard error.
  child.stdout.on('data', (data) => { server.stdout += data; });
  child.stderr.on('data', (data) => { server.stderr += data; });
  const up = await until(() => server.stderr.includes(`operator console at ${kConsole}/`) || child.exitCode !== null, 10000);
  if (!up || child.exitCode !== null) {
    await server.stop();
    throw new Error(`lobbyd did not start its console:\n${server.stdout}\n${server.stderr}`);
  }
  if (settings !== null && !(await until(() => server.stderr.includes(`relay listening on port ${kRelayPort}`), 10000))) {
    await server.stop();
    throw new Error(`lobbyd did not start listening:\n${server.stdout}\n${server.stderr}`);
  }
  return server;
}

/// A game client on the lobby port. Text is Shift-JIS: pass Buffers for anything not ASCII.
export class LobbyClient {
  static async connect() {
    const client = new LobbyClient();
    await new Promise((resolve, reject) => {
      client.socket = net.connect({ host: '127.0.0.1', port: kLobbyPort }, resolve);
      client.socket.once('error', reject);
    });
    client.socket.on('data', (data) => { client.bytes = Buffer.concat([client.bytes, data]); });
    client.socket.on('close', () => { client.closed = true; });
    return client;
  }

  constructor() {
    this.bytes = Buffer.alloc(0);
    this.closed = false;
  }

  /// Sends one message: the fields joined by commas, the terminator and CR LF.
  send(...fields) {
    const parts = fields.map((field) => (Buffer.isBuffer(field) ? field : Buffer.from(field, 'latin1')));
    const joined = [];
    parts.forEach((part, i) => { if (i > 0) joined.push(Buffer.from(',')); joined.push(part); });
    joined.push(Buffer.from(',</END>\r\n'));
    this.socket.write(Buffer.concat(joined));
  }

  /// Logs in and waits for the server's last answer to a login.
  async login(name, status = ' ', wait = 'WaitOK') {
    this.send(name, 'NewUser', status, wait, '0');
    const done = await until(() => this.bytes.includes('Admin,IPAddressCheck,'), 5000);
    if (!done) throw new Error(`no login answer; got ${this.bytes.toString('latin1')}`);
    this.bytes = Buffer.alloc(0);
  }

  /// The complete lines received so far, without the status lists the server sends
  /// every few seconds to everyone.
  lines() {
    return this.bytes.toString('latin1').split('\r\n').slice(0, -1)
      .filter((line) => !line.startsWith('Admin,AllStatus,') && !line.startsWith('Admin,UpdateStatus,'));
  }

  close() { this.socket.destroy(); }
}

/// Debian's chromium with a fresh profile.
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lobbyd-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    args: kChromiumArgs,
    viewport: { width: 720, height: 660 },
  });
  context.setDefaultTimeout(5000);
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

/// Opens the console the way the operator does: the token, then the page.
export async function openConsole(context, token) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${kConsole}/login`);
  await page.fill('#token', token);
  await Promise.all([page.waitForURL(`${kConsole}/`), page.click('button[type=submit]')]);
  await page.waitForSelector('#Connection[data-state="open"]');
  return page;
}

export function saveScreenshot(page, name) {
  fs.mkdirSync(kArtifacts, { recursive: true });
  return page.screenshot({ path: path.join(kArtifacts, name) });
}

/// The operator API as a script calls it, with the token: { status, body } (body parsed
/// from JSON). A body makes it a POST.
export function callApi(token, pathName, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const headers = { Authorization: `Bearer ${token}` };
    if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length });
    const req = http.request({ host: '127.0.0.1', port: kConsolePort, path: pathName, method: data ? 'POST' : 'GET', headers });
    req.on('response', (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        try {
          resolve({ status: response.statusCode, body: JSON.parse(text) });
        } catch {
          reject(new Error(`${pathName}: ${response.statusCode} with a body that is not JSON: ${text}`));
        }
      });
    });
    req.on('error', reject);
    req.end(data ?? undefined);
  });
}

/// Shift-JIS bytes of a few texts the tests use.
export const kSjis = {
  break: Buffer.from([0x8b, 0x78, 0x8c, 0x65]), // 休憩
  wantDuel: Buffer.from([0x91, 0xce, 0x90, 0xed, 0x8a, 0xf3, 0x96, 0x5d]), // 対戦希望
  tarou: Buffer.from([0x91, 0xbe, 0x98, 0x59]), // 太郎
};

/// The messages panel's entries, newest first: { text, sequence } (a message that came
/// again takes a new sequence number in its place).
export function panelMessages(page) {
  return page.$$eval('#MessageList li', (items) => items.map((item) => ({
    text: item.querySelector('.message-text').textContent, sequence: Number(item.dataset.sequence),
  })));
}

/// Runs action, waits until count messages came of it, and gives their texts, oldest first.
export async function messagesOf(page, count, action) {
  const before = Math.max(0, ...(await panelMessages(page)).map((message) => message.sequence));
  await action();
  let fresh = [];
  await until(async () => (fresh = (await panelMessages(page)).filter((message) => message.sequence > before)).length >= count);
  return fresh.map((message) => message.text).reverse();
}
