// A small WebDriver client over plain HTTP for WebKitWebDriver: sessions that start the program,
// elements found by CSS, clicks, typing, screenshots. Every call fails with the driver's message.
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** Keys as WebDriver names them, for `Session.keys`. */
export const KEYS = {
  ArrowDown: '\uE015',
  ArrowUp: '\uE013',
  End: '\uE010',
  Home: '\uE011',
  PageDown: '\uE00F',
  PageUp: '\uE00E',
  Space: ' ',
};

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Polls `probe` until it returns something other than undefined/false, or fails after `ms`.
export async function waitFor(what, probe, ms = 20_000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(150);
  }
}

export class Driver {
  // `args` go to the driver after its port (--target=IP:PORT makes it drive a program that runs
  // already, through that program's inspector server, instead of starting one).
  static async start(program, args = []) {
    const port = await freePort();
    const child = spawn(program, [`--port=${port}`, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    await waitFor('WebKitWebDriver', () => driver.call('GET', '/status').then(() => true), 10_000);
    return driver;
  }

  constructor(url, child) {
    this.url = url;
    this.child = child;
  }

  // One request per connection: WebKitWebDriver closes idle connections, and a reused one that
  // it has just closed fails the request.
  call(method, path, body) {
    const text = body === undefined ? undefined : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const req = http.request(
        this.url + path,
        {
          method,
          agent: false,
          headers: text === undefined ? {} : { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) },
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            let json;
            try {
              json = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            } catch {
              reject(new Error(`${method} ${path}: ${res.statusCode} with a body that is not JSON`));
              return;
            }
            if (res.statusCode >= 400) {
              reject(new Error(`${method} ${path}: ${json.value?.error ?? res.statusCode} ${json.value?.message ?? ''}`));
            } else {
              resolve(json.value);
            }
          });
          res.on('error', reject);
        },
      );
      req.on('error', (error) => reject(new Error(`${method} ${path}: ${error.message}`)));
      // No step waits on the driver for long; one that does has hung.
      req.setTimeout(90_000, () => req.destroy(new Error('no answer in 90 s')));
      req.end(text);
    });
  }

  // Starts `binary` with `args` (environment inherited from this process) and attaches to its
  // window.
  async open(binary, args = []) {
    const value = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  // A session on the program a driver started with --target drives.
  async attach() {
    const value = await this.call('POST', '/session', { capabilities: {} });
    return new Session(this, value.sessionId);
  }

  stop() {
    this.child.kill('SIGTERM');
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  call(method, path, body) {
    return this.driver.call(method, `/session/${this.id}${path}`, body);
  }

  async find(css) {
    const found = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return found.map((e) => new Element(this, e[ELEMENT]));
  }

  // The first element matching `css`, once there is one.
  async element(css, ms) {
    return waitFor(css, async () => (await this.find(css))[0], ms);
  }

  async text(css) {
    return (await this.element(css)).text();
  }

  async click(css) {
    await (await this.element(css)).click();
  }

  script(body, ...args) {
    return this.call('POST', '/execute/sync', { script: body, args });
  }

  // Presses and lets go of each key in turn: real key events, as a keyboard sends them to the
  // element that has the focus.
  async keys(...keys) {
    const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  // A click of the mouse's left button at a point of the window (CSS pixels from its top left).
  async clickAt(x, y) {
    const actions = [
      { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ];
    await this.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  }

  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  async close() {
    await this.call('DELETE', '');
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  call(method, path, body) {
    return this.session.call(method, `/element/${this.id}${path}`, body);
  }

  text() {
    return this.call('GET', '/text');
  }

  attribute(name) {
    return this.call('GET', `/attribute/${encodeURIComponent(name)}`);
  }

  async click() {
    await this.call('POST', '/click', {});
  }

  async type(text) {
    await this.call('POST', '/value', { text, value: [...text] });
  }

  async find(css) {
    const found = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return found.map((e) => new Element(this.session, e[ELEMENT]));
  }
}
