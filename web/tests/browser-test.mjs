// The modeling page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against the real web host, library and kernel client.
//
//   node web/tests/browser-test.mjs <output folder>
//
// Two users sign in. Alice makes a box and a filleted extrusion; her view shows the
// model's meshes. She invites Bob, who picks her channel without reloading and sees the
// same model, and then sees her next change arrive live. A screenshot of the view is
// written to the output folder and checked not to be blank.
//
// When the kernel client writes no view file (the reference client keeps no geometry),
// the test puts a view of its own (two boxes) where the client would write it, so that the
// page's loading and drawing are still checked; with the geometry client it checks the
// client's file.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.dirname(here);
const out = path.resolve(process.argv[2] || path.join(web, '..', 'build', 'web-browser'));
fs.mkdirSync(out, { recursive: true });
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kqweb-browser-'));
const windows = path.join(root, 'windows');
const data = path.join(root, 'data');
fs.mkdirSync(windows);

const deadline = (ms, what) => new Promise((_, reject) => setTimeout(() => reject(new Error('timed out: ' + what)), ms));
const within = (promise, ms, what) => Promise.race([promise, deadline(ms, what)]);
const check = (ok, message) => { if (!ok) throw new Error('check failed: ' + message); console.log('ok: ' + message); };

// --- The host ----------------------------------------------------------------------------

function startHost() {
  const given = process.env.KQWEB_PYTHON || 'python3';
  const python = given.includes('/') ? path.resolve(given) : given;
  const host = spawn(python, ['-m', 'kqwebhost', '--port', '0', '--data', data], {
    cwd: web, env: { ...process.env, XDG_RUNTIME_DIR: windows, PYTHONPATH: web }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  host.stderr.on('data', (d) => { output += d; });
  const url = new Promise((resolve, reject) => {
    let line = '';
    host.stdout.on('data', (d) => {
      line += d;
      const m = /web host: (\S+)/.exec(line);
      if (m) resolve(m[1].replace(/\/$/, ''));
    });
    host.on('exit', (code) => reject(new Error(`the host ended (${code}): ${output}`)));
    host.on('error', reject);
  });
  return { host, url, output: () => output };
}

function stopHost(host) {
  return new Promise((resolve) => {
    if (host.exitCode !== null) return resolve();
    const killer = setTimeout(() => host.kill('SIGKILL'), 30000);
    host.on('exit', () => { clearTimeout(killer); resolve(); });
    host.kill('SIGTERM');
  });
}

// --- A view of our own: a binary glTF of two boxes ---------------------------------------

function boxGlb() {
  const boxes = [[0, 0, 0, 20, 20, 10], [0, 30, 0, 15, 15, 8]];
  const meshes = [], accessors = [], views = [];
  let offset = 0;
  const chunks = [];
  boxes.forEach(([x, y, z, a, b, c], n) => {
    const v = [];
    for (const i of [0, 1]) for (const j of [0, 1]) for (const k of [0, 1]) v.push(x + i * a, y + j * b, z + k * c);
    const t = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5];
    // Counter-clockwise seen from outside.
    for (let i = 0; i < t.length; i += 3) [t[i + 1], t[i + 2]] = [t[i + 2], t[i + 1]];
    const pos = Buffer.from(new Float32Array(v).buffer), idx = Buffer.from(new Uint16Array(t).buffer);
    views.push({ buffer: 0, byteOffset: offset, byteLength: pos.length }); offset += pos.length; chunks.push(pos);
    views.push({ buffer: 0, byteOffset: offset, byteLength: idx.length }); offset += idx.length; chunks.push(idx);
    accessors.push({ bufferView: 2 * n, componentType: 5126, count: 8, type: 'VEC3', min: [x, y, z], max: [x + a, y + b, z + c] });
    accessors.push({ bufferView: 2 * n + 1, componentType: 5123, count: t.length, type: 'SCALAR' });
    meshes.push({ name: 'body ' + (n + 1), primitives: [{ attributes: { POSITION: 2 * n }, indices: 2 * n + 1 }] });
  });
  const bin = Buffer.concat(chunks);
  const gltf = {
    asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [0, 1] }],
    nodes: meshes.map((m, i) => ({ mesh: i, name: m.name })), meshes, accessors, bufferViews: views,
    buffers: [{ byteLength: bin.length }],
  };
  let json = Buffer.from(JSON.stringify(gltf));
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const binPadded = Buffer.concat([bin, Buffer.alloc((4 - (bin.length % 4)) % 4)]);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0); header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + binPadded.length, 8);
  const chunk = (type, body) => { const h = Buffer.alloc(8); h.writeUInt32LE(body.length, 0); h.writeUInt32LE(type, 4); return Buffer.concat([h, body]); };
  return Buffer.concat([header, chunk(0x4e4f534a, json), chunk(0x004e4942, binPadded)]);
}

// --- The browser -------------------------------------------------------------------------

async function launch() {
  const profile = fs.mkdtempSync(path.join(root, 'profile-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    // WebGL on the CPU (SwiftShader): there is no GPU in the test.
    '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--window-size=1400,900'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: process.env.KQWEB_CHROMIUM || '/usr/bin/chromium', ignoreDefaultArgs: true, args,
    pipe: true, defaultViewport: { width: 1400, height: 900 }, protocolTimeout: 120000,
  });
}

const passwordOf = (name) => `the page test's long secret no. ${name.length}`;

// A new user's page: signs up (or, with `button` '#signin-button', signs in) on the form.
async function signIn(browser, url, name, button = '#signup-button', page = null) {
  if (!page) {
    const context = await browser.createBrowserContext();
    page = await context.newPage();
    page.on('pageerror', (e) => console.log(`[${name} page error] ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') console.log(`[${name} console] ${m.text()}`); });
    await page.goto(url + '/', { waitUntil: 'load' });
  }
  await page.type('#signin-name', name);
  await page.type('#signin-password', passwordOf(name));
  await page.click(button);
  await page.waitForFunction(() => window.kqPage && window.kqPage.state.ready, { timeout: 60000 }).catch(async () => {
    throw new Error(`${name} did not get signed in: ${await page.$eval('#error', (e) => e.textContent)}`);
  });
  return page;
}

// Signing out and in again, a viewer who cannot change the model, and a removal the
// viewer's page shows at once.
async function accessCheck(browser, base, alice, aliceId) {
  await alice.click('#signout');
  await alice.waitForFunction(() => !document.getElementById('signin').hidden, { timeout: 30000 });
  const status = await alice.evaluate(() => fetch('/api/session').then((r) => r.status));
  check(status === 401, `after signing out the page shows the sign-in form and the session is gone (${status})`);
  await signIn(browser, base, 'Alice', '#signin-button', alice);
  check(await alice.evaluate(() => window.kqPage.state.session.userId) === aliceId, 'Alice signs in again with her password');

  const carol = await signIn(browser, base, 'Carol');
  await alice.type('#invite-name', 'Carol');
  await alice.select('#invite-role', 'viewer');
  await alice.click('#invite-button');
  await alice.waitForFunction(() => document.querySelector('#invitations li[data-name="Carol"]'), { timeout: 30000 });
  await carol.waitForFunction((c) => [...document.querySelectorAll('#channel option')].some((o) => o.value === String(c)),
    { timeout: 30000 }, aliceId);
  await carol.select('#channel', String(aliceId));
  await carol.waitForFunction((c) => window.kqPage.state.ready && window.kqPage.state.channel === c, { timeout: 60000 }, aliceId);
  const before = (await calls(carol)).length;
  await carol.click('#op-box');
  await carol.waitForFunction(() => /viewer/.test(document.getElementById('error').textContent), { timeout: 30000 });
  check((await calls(carol)).length === before,
    `the viewer's box is refused in words (${await carol.$eval('#error', (e) => e.textContent)}) and no call was made`);

  await alice.click('#invitations li[data-name="Carol"] button.remove');
  await carol.waitForFunction(() => /removed/.test(document.getElementById('access-notice').textContent), { timeout: 10000 });
  check(true, `the removed viewer's page says so at once (${await carol.$eval('#access-notice', (e) => e.textContent)})`);
}

const calls = (page) => page.$$eval('#calls li', (items) => items.map((li) => li.textContent));
async function waitForCall(page, pattern, what) {
  await page.waitForFunction((p) => [...document.querySelectorAll('#calls li')].some((li) => new RegExp(p).test(li.textContent)),
    { timeout: 60000 }, pattern).catch(async () => {
    const error = await page.$eval('#error', (e) => e.textContent);
    throw new Error(`${what}: no call /${pattern}/ in ${JSON.stringify(await calls(page))}; error: ${error}`);
  });
}
async function click(page, id, pattern, what) {
  await page.click(id);
  await waitForCall(page, pattern, what);
  const error = await page.$eval('#error', (e) => (e.hidden ? '' : e.textContent));
  check(!error, `${what} shows no error (${error})`);
}
const view = (page) => page.evaluate(() => ({ ...window.kqView }));

// Double-clicks a visible edge of the newest body in the view; the page must put the
// body's number into the fillet's body field and the edge's index into its edges.
async function pickEdge(page) {
  await page.waitForFunction(() => {
    const bodies = window.kqPage.state.bodies;
    const model = window.kqPage.viewer.model();
    return model && bodies.length && model.getObjectByName('Body' + bodies[bodies.length - 1].number);
  }, { timeout: 60000 });
  await page.$eval('#fillet-edges', (e) => { e.value = ''; });
  const target = await page.evaluate(async () => {
    const THREE = await import('three');
    const { viewer, state } = window.kqPage;
    const body = String(state.bodies[state.bodies.length - 1].number);
    const node = viewer.model().getObjectByName('Body' + body);
    let lines = null;
    node.traverse((o) => { if (o.isLineSegments) lines = o; });
    const rect = viewer.canvas.getBoundingClientRect();
    const index = lines.geometry.index, position = lines.geometry.attributes.position;
    for (let i = 0; i + 1 < index.count; i += 2) {
      const mid = new THREE.Vector3().fromBufferAttribute(position, index.getX(i))
        .add(new THREE.Vector3().fromBufferAttribute(position, index.getX(i + 1))).multiplyScalar(0.5)
        .applyMatrix4(lines.matrixWorld);
      const ndc = mid.clone().project(viewer.camera);
      if (Math.abs(ndc.x) > 0.9 || Math.abs(ndc.y) > 0.9) continue;
      const edge = viewer.edgeOf(lines, i);
      const picked = viewer.pick(ndc.x, ndc.y);
      if (picked && picked.body === body && picked.edge === edge) {
        return { body, edge: String(edge), x: rect.left + (ndc.x + 1) / 2 * rect.width, y: rect.top + (1 - ndc.y) / 2 * rect.height };
      }
    }
    return null;
  });
  check(target !== null, 'the extrusion shows an edge in front');
  await page.mouse.click(target.x, target.y, { clickCount: 2, count: 2 });
  const picked = await page.evaluate(() => ({ body: document.querySelector('form[data-op="fillet"] input[name="body"]').value, edges: document.getElementById('fillet-edges').value }));
  check(picked.body === target.body && picked.edges === target.edge, `double-clicking edge ${target.edge} of body ${target.body} picks it (${JSON.stringify(picked)})`);
}

// The share of the view's pixels that differ clearly from its background.
const drawnShare = (page) => page.evaluate(() => {
  const source = window.kqPage.viewer.canvas;
  const c = document.createElement('canvas');
  c.width = source.width; c.height = source.height;
  const g = c.getContext('2d');
  g.drawImage(source, 0, 0);
  const px = g.getImageData(0, 0, c.width, c.height).data;
  let drawn = 0;
  for (let i = 0; i < px.length; i += 4) {
    if (Math.abs(px[i] - 0xe5) + Math.abs(px[i + 1] - 0xe7) + Math.abs(px[i + 2] - 0xeb) > 60) drawn++;
  }
  return drawn / (px.length / 4);
});

// The kernel client's process of a channel (its title names the channel).
function clientOf(channel) {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const line = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (line.includes(`title=KQWebKernelClient_${channel}\0`) && env.includes('XDG_RUNTIME_DIR=' + windows)) return Number(pid);
    } catch (e) { /* ended meanwhile */ }
  }
  return null;
}

// The library tells the host when a client is new (after a kill) when it has this export.
const countsLaunches = () => {
  const library = process.env.KQWEB_LIBRARY;
  return Boolean(library) && fs.readFileSync(library).includes('KQWeb_GetClientLaunchCount');
};

// Documents: the model is there after a reload and after its kernel client was killed, and
// an earlier state comes back from the history.
async function documentsCheck(page, channel, before) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.kqPage && window.kqPage.state.ready, { timeout: 60000 });
  await page.waitForFunction((n) => window.kqView.meshes === n, { timeout: 60000 }, before.meshes);
  await page.waitForFunction(() => document.querySelectorAll('#history li').length > 1, { timeout: 60000 });
  const listed = await page.$$eval('#history li', (items) => items.map((li) => li.textContent));
  check(listed.some((t) => /Alice: CreateSolidSphere/.test(t)), `after a reload the page shows the model (${before.meshes} meshes) and its history`);
  if (countsLaunches()) {
    const pid = clientOf(channel);
    check(pid !== null, 'the channel has a kernel client to kill');
    process.kill(pid, 'SIGKILL');
    // Gone altogether (reaped by the library), not only its first thread.
    for (const until = Date.now() + 30000; fs.existsSync(`/proc/${pid}`) && Date.now() < until;) await new Promise((r) => setTimeout(r, 20));
    const restores = await page.evaluate(() => window.kqPage.documents.restores());
    const loads = await page.evaluate(() => window.kqView.loads);
    await page.$eval('form[data-op="box"] input[name="origin"]', (e) => { e.value = '0,-40,0'; });
    await click(page, '#op-box', 'Alice: CreateSolidBox', 'a box after the client was killed');
    await page.waitForFunction((r) => window.kqPage.documents.restores() > r, { timeout: 60000 }, restores);
    await page.waitForFunction((n, m) => window.kqView.loads > n && window.kqView.meshes === m, { timeout: 60000 }, loads, before.meshes + 1);
    check(true, `after the client was killed the model came back with the new box (${before.meshes + 1} meshes)`);
  } else {
    console.log('the library does not tell its clients\' launches: the kill of a client is not checked');
  }
  // The state after the first change (the first box) comes back from the history.
  const loads = await page.evaluate(() => window.kqView.loads);
  await page.click('#history li[data-change="1"] button');
  await page.waitForFunction((n) => window.kqView.loads > n && window.kqView.meshes === 1, { timeout: 60000 }, loads);
  await page.waitForFunction(() => [...document.querySelectorAll('#history li')].some((li) => /brought back the state after change 1/.test(li.textContent)), { timeout: 60000 });
  check(true, 'bringing back the state after the first change shows one body, and the history holds it');
}

async function main() {
  const { host, url, output } = startHost();
  let browser = null;
  try {
    const base = await within(url, 60000, 'the host to listen');
    browser = await launch();
    const alice = await signIn(browser, base, 'Alice');
    const aliceId = await alice.evaluate(() => window.kqPage.state.session.userId);
    await click(alice, '#op-box', 'Alice: CreateSolidBox → \\d+', 'a box');

    // Which view will there be: the client's own file, or ours?
    const viewFile = path.join(data, 'channels', String(aliceId), 'view', 'model.glb');
    const until = Date.now() + 5000;
    while (!fs.existsSync(viewFile) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    const ownView = !fs.existsSync(viewFile);
    if (ownView) {
      console.log('the kernel client writes no view file: the test gives the page a view of two boxes');
      fs.mkdirSync(path.dirname(viewFile), { recursive: true });
      fs.writeFileSync(viewFile, boxGlb());
    }

    await click(alice, '#op-extrude', 'Alice: Extrude → true', 'a rectangle sketch extruded');
    if (!ownView) await pickEdge(alice);
    const loadsBefore = await alice.evaluate(() => window.kqView.loads);
    await click(alice, '#op-fillet', 'Alice: BlendEdges → true', 'a fillet of the extrusion');
    await alice.waitForFunction(() => window.kqView.meshes > 0, { timeout: 60000 });
    // The call's answer can come before the page has fetched the view the fillet made.
    if (!ownView) await alice.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, loadsBefore);
    const a = await view(alice);
    if (ownView) {
      check(a.meshes === 2 && a.triangles === 24, `Alice's scene holds the view's 2 meshes and 24 triangles (${a.meshes}, ${a.triangles})`);
    } else {
      check(a.meshes === 2, `Alice's scene holds a mesh per body, the box and the extrusion (${a.meshes})`);
      check(a.triangles > 24, `the box's 12 triangles and the filleted extrusion's more (${a.triangles})`);
    }

    // Bob joins by invitation, without reloading his page.
    const bob = await signIn(browser, base, 'Bob');
    await alice.type('#invite-name', 'Bob');
    await alice.click('#invite-button');
    await bob.waitForFunction((c) => [...document.querySelectorAll('#channel option')].some((o) => o.value === String(c)),
      { timeout: 30000 }, aliceId);
    await bob.select('#channel', String(aliceId));
    await bob.waitForFunction((c) => window.kqPage.state.ready && window.kqPage.state.channel === c, { timeout: 60000 }, aliceId);
    await bob.waitForFunction((n) => window.kqView.meshes === n, { timeout: 60000 }, a.meshes);
    const b = await view(bob);
    check(b.meshes === a.meshes && b.triangles === a.triangles, `Bob sees Alice's model (${b.meshes} meshes, ${b.triangles} triangles)`);
    check((await calls(bob)).some((t) => /Alice: BlendEdges/.test(t)), "Bob's list holds Alice's calls");

    // Alice's next change reaches Bob live.
    const loads = b.loads;
    await click(alice, '#op-sphere', 'Alice: CreateSolidSphere → \\d+', 'a sphere');
    await waitForCall(bob, 'Alice: CreateSolidSphere', 'the sphere on Bob\'s page');
    await bob.waitForFunction((n, m) => window.kqView.loads > n && (window.kqView.meshes === m), { timeout: 60000 },
      loads, ownView ? a.meshes : a.meshes + 1);
    check(true, `Bob got the sphere call and a new view without reloading (${(await view(bob)).meshes} meshes)`);

    // A failing operation shows a readable error.
    await alice.$eval('form[data-op="fillet"] input[name="edges"]', (e) => { e.value = '999'; });
    await alice.click('#op-fillet');
    await alice.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 60000 });
    check(/BlendEdges failed/.test(await alice.$eval('#error', (e) => e.textContent)), 'a refused fillet shows its error');

    await documentsCheck(alice, aliceId, await view(alice));
    await accessCheck(browser, base, alice, aliceId);

    // The screenshot.
    const share = await drawnShare(alice);
    const shot = path.join(out, 'view.png');
    await (await alice.$('#view')).screenshot({ path: shot });
    check(fs.statSync(shot).size > 2000, `the screenshot ${path.basename(shot)} was written`);
    check(share > 0.01, `the view is not blank (${(share * 100).toFixed(1)}% of its pixels drawn)`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopHost(host);
    fs.rmSync(root, { recursive: true, force: true });
    if (process.exitCode) console.log(output());
  }
}

main().then(() => console.log('browser test: passed'), (e) => {
  console.log('browser test: FAILED: ' + (e.stack || e));
  process.exitCode = 1;
});
