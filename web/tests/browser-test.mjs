// The modeling page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against the real web host, library and kernel client.
//
//   node web/tests/browser-test.mjs <output folder>
//
// Before sign-in the workspace is hidden. Two users sign in. Alice makes a box and an
// extrusion (the page busy while it runs, one view update for the extrusion's calls),
// selects with the mouse (hover and selection highlights, shift+click adds, the fields
// follow the selection) and fillets a selected edge; her view shows the model's meshes.
// The page's own checks refuse wrong fields before any call, and a refused fillet shows a
// readable message. She invites Bob, who picks her channel without reloading, sees the same
// model and then her next change live; a refused fillet shows the kernel's reason. Alice
// draws a rectangle with the mouse and extrudes it; the feature tree is the same on both
// pages, picks a body and rolls back and forward. Stopping the channel and a dropped
// connection show a banner. Carol makes a 6 m part and, after an undo, a 0.5 mm part: each is fitted on the
// screen, the standard views look along their axes, the view file is in metres with
// normals, and screenshots of fixed camera positions (the two parts, then a cylinder) match
// the stored ones within a pixel tolerance. The client's view file passes the glTF
// validator. Alice reloads her page (her model and its history are there), her kernel
// client is killed (her next box brings the model back with it), and she brings back the
// state after her first change from the history. Carol signs out. Screenshots are written
// to the output folder.
//
//   KQWEB_UPDATE_SCREENSHOTS=1 node web/tests/browser-test.mjs   stores new reference images
//
// When the kernel client writes no view file (the reference client keeps no geometry),
// the test puts a view of its own (two boxes) where the client would write it, so that the
// page's loading and drawing are still checked; with the geometry client it checks the
// client's file.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import validator from 'gltf-validator';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.dirname(here);
const out = path.resolve(process.argv[2] || path.join(web, '..', 'build', 'web-browser'));
const references = path.join(here, 'screenshots');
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

// A loopback relay between Alice's browser and the host, so that the test can cut her
// connections (and refuse new ones for a while) as a network would.
function startRelay(target) {
  const { port } = new URL(target);
  const sockets = new Set();
  let down = false;
  const server = net.createServer((client) => {
    if (down) { client.destroy(); return; }
    const upstream = net.connect(Number(port), '127.0.0.1');
    const end = () => { client.destroy(); upstream.destroy(); sockets.delete(client); sockets.delete(upstream); };
    for (const s of [client, upstream]) { sockets.add(s); s.on('error', end); s.on('close', end); }
    client.pipe(upstream);
    upstream.pipe(client);
  });
  const drop = () => { down = true; for (const s of sockets) s.destroy(); sockets.clear(); };
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}`,
      drop,
      restore: () => { down = false; },
      close: () => { drop(); return new Promise((r) => server.close(r)); },
    }));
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
    // glTF's unit is the metre.
    for (const i of [0, 1]) for (const j of [0, 1]) for (const k of [0, 1]) v.push((x + i * a) / 1000, (y + j * b) / 1000, (z + k * c) / 1000);
    const t = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5];
    // Counter-clockwise seen from outside.
    for (let i = 0; i < t.length; i += 3) [t[i + 1], t[i + 2]] = [t[i + 2], t[i + 1]];
    const pos = Buffer.from(new Float32Array(v).buffer), idx = Buffer.from(new Uint16Array(t).buffer);
    views.push({ buffer: 0, byteOffset: offset, byteLength: pos.length }); offset += pos.length; chunks.push(pos);
    views.push({ buffer: 0, byteOffset: offset, byteLength: idx.length }); offset += idx.length; chunks.push(idx);
    accessors.push({ bufferView: 2 * n, componentType: 5126, count: 8, type: 'VEC3', min: v.slice(0, 3), max: v.slice(21, 24) });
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

// A user's page: signs up (or, with `button` '#signin-button', signs in) on the form of a
// new page (after `before`, a check of the page before signing in) or of `page`.
async function signIn(browser, url, name, before = null, button = '#signup-button', page = null) {
  if (!page) {
    const context = await browser.createBrowserContext();
    page = await context.newPage();
    page.on('pageerror', (e) => console.log(`[${name} page error] ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') console.log(`[${name} console] ${m.text()}`); });
    await page.goto(url + '/', { waitUntil: 'load' });
    if (before) await before(page);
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
  await signIn(browser, base, 'Alice', null, '#signin-button', alice);
  check(await alice.evaluate(() => window.kqPage.state.session.userId) === aliceId, 'Alice signs in again with her password');

  const vera = await signIn(browser, base, 'Vera');
  await alice.type('#invite-name', 'Vera');
  await alice.select('#invite-role', 'viewer');
  await alice.click('#invite-button');
  await alice.waitForFunction(() => document.querySelector('#invitations li[data-name="Vera"]'), { timeout: 30000 });
  await vera.waitForFunction((c) => [...document.querySelectorAll('#channel option')].some((o) => o.value === String(c)),
    { timeout: 30000 }, aliceId);
  await vera.select('#channel', String(aliceId));
  await vera.waitForFunction((c) => window.kqPage.state.ready && window.kqPage.state.channel === c, { timeout: 60000 }, aliceId).catch(async (e) => {
    throw new Error(`the viewer's page did not open the channel: ${await vera.$eval('#error', (x) => x.textContent)} ${await banner(vera)} (${e.message})`);
  });
  // A viewer's page shows the model, the tree and the history, and no control that changes
  // the channel: no operations, no roll-back or bring-back, no document changes.
  await vera.waitForFunction(() => document.querySelectorAll('#tree li.feature').length > 0 && document.querySelectorAll('#history li').length > 0, { timeout: 60000 });
  const page = await vera.evaluate(() => {
    const visible = (e) => e.offsetParent !== null || getComputedStyle(e).position === 'fixed' && getComputedStyle(e).display !== 'none';
    const shown = (selector) => [...document.querySelectorAll(selector)].filter(visible).map((e) => e.id || e.textContent.trim());
    return {
      note: visible(document.getElementById('view-only')) ? document.getElementById('view-only').textContent : '',
      controls: shown('#operations button, #operations input, #operations select, #tree button, #history button, #doc-list button, #doc-new, #leave'),
      features: shown('#tree li.feature').length, bodies: document.getElementById('bodies').textContent,
    };
  });
  check(/^View only/.test(page.note) && page.controls.length === 0 && page.features > 0 && /Bodies: /.test(page.bodies),
    `the viewer's page shows the tree and the bodies, no control that changes the channel, and says "view only" (${JSON.stringify(page)})`);
  await vera.screenshot({ path: path.join(out, 'viewer.png') });
  const refused = await vera.evaluate(async (c) => {
    const { csrf } = window.kqPage.state.session;
    const r = await fetch(`/api/channels/${c}/calls/CreateSolidSphere`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf }, body: JSON.stringify({ args: { point: [0, 0, 0], value: 1 } }) });
    return r.status;
  }, aliceId);
  check(refused === 403, `a change sent by the viewer anyway is refused by the host (${refused})`);

  await alice.click('#invitations li[data-name="Vera"] button.remove');
  await vera.waitForFunction(() => /removed/.test(document.getElementById('access-notice').textContent), { timeout: 10000 });
  check(true, `the removed viewer's page says so at once (${await vera.$eval('#access-notice', (e) => e.textContent)})`);
}

const calls = (page) => page.$$eval('#calls li', (items) => items.map((li) => li.textContent));
async function waitForCall(page, pattern, what) {
  await page.waitForFunction((p) => [...document.querySelectorAll('#calls li')].some((li) => new RegExp(p).test(li.textContent)),
    { timeout: 60000 }, pattern).catch(async () => {
    const error = await page.$$eval('#error, .action-error', (es) => es.map((e) => e.textContent).filter(Boolean).join('; '));
    const debug = await page.evaluate(async () => { const s = window.kqPage.state; const r = await fetch(`/api/channels/${s.channel}/calls`); return { busy: s.busy, label: document.getElementById('busy').textContent, calls: (await r.json()).calls.map((c) => c.operation) }; });
    throw new Error(`${what}: no call /${pattern}/ in ${JSON.stringify(await calls(page))}; error: ${error} ${JSON.stringify(debug)}`);
  });
}
async function click(page, id, pattern, what) {
  await page.click(id);
  await waitForCall(page, pattern, what);
  const error = await page.$eval('#error', (e) => (e.hidden ? '' : e.textContent));
  check(!error, `${what} shows no error (${error})`);
}
const view = (page) => page.evaluate(() => ({ ...window.kqView }));

// Points on the page of the newest body's edges and of its faces' centres that the view
// picks as that edge or face, so that the test clicks what a person would see.
async function targets(page, body) {
  return page.evaluate(async (body) => {
    const THREE = await import('three');
    const { viewer } = window.kqPage;
    const parts = viewer.partsOf(body);
    const edges = [], faces = [];
    const index = parts.lines.geometry.index, position = parts.lines.geometry.attributes.position;
    for (let i = 0; i + 1 < index.count; i += 2) {
      const mid = new THREE.Vector3().fromBufferAttribute(position, index.getX(i))
        .add(new THREE.Vector3().fromBufferAttribute(position, index.getX(i + 1))).multiplyScalar(0.5)
        .applyMatrix4(parts.lines.matrixWorld);
      const at = viewer.toScreen(mid);
      if (!at || Math.abs(at.ndc[0]) > 0.85 || Math.abs(at.ndc[1]) > 0.85) continue;
      const edge = viewer.edgeOf(parts.lines, i);
      const picked = viewer.pick(...at.ndc);
      if (picked && picked.body === body && picked.edge === edge && !edges.some((e) => e.edge === edge)) edges.push({ edge, x: at.x, y: at.y });
    }
    const tri = parts.mesh.geometry.index, pos = parts.mesh.geometry.attributes.position, starts = viewer.faceStarts(parts.mesh);
    for (let f = 0; f + 1 < starts.length; f += 1) {
      for (let t = starts[f]; t < starts[f + 1]; t += 1) {
        const c = new THREE.Vector3();
        for (let k = 0; k < 3; k += 1) c.add(new THREE.Vector3().fromBufferAttribute(pos, tri.getX(3 * t + k)));
        const at = viewer.toScreen(c.multiplyScalar(1 / 3).applyMatrix4(parts.mesh.matrixWorld));
        if (!at) continue;
        const picked = viewer.pick(...at.ndc);
        if (picked && picked.body === body && picked.face === f && picked.edge === null) { faces.push({ face: f, x: at.x, y: at.y }); break; }
      }
    }
    return { edges, faces };
  }, body);
}

const fields = (page) => page.evaluate(() => {
  const v = (op, name) => document.querySelector(`form[data-op="${op}"]`).elements[name].value;
  return { body: v('fillet', 'body'), edges: v('fillet', 'edges'), target: v('boolean', 'target'), tool: v('boolean', 'tool'),
    ...window.kqPage.selection.highlighted(), items: window.kqPage.selection.items().length };
});

// Selecting with the mouse: hovering an edge highlights it, a click selects it and fills
// the fillet's fields, shift+click adds a face of another body (the boolean's tool), a
// click on the background clears the selection and the fields; at the end the edge is
// selected again for the fillet.
async function select(page, body, other) {
  const mine = await targets(page, body), theirs = await targets(page, other);
  check(mine.edges.length > 0 && theirs.faces.length > 0, `the extrusion shows edges and the box faces in front (${mine.edges.length}, ${theirs.faces.length})`);
  const edge = mine.edges[0], face = theirs.faces[0];
  await page.mouse.move(edge.x, edge.y);
  await page.waitForFunction(() => window.kqPage.selection.highlighted().hover > 0, { timeout: 10000 });
  check(true, `hovering edge ${edge.edge} highlights it`);
  await page.mouse.click(edge.x, edge.y);
  let f = await fields(page);
  check(f.body === body && f.edges === String(edge.edge) && f.selected === 1, `clicking edge ${edge.edge} of body ${body} selects it and fills the fillet (${JSON.stringify(f)})`);
  await page.keyboard.down('Shift');
  await page.mouse.click(face.x, face.y);
  await page.keyboard.up('Shift');
  f = await fields(page);
  check(f.items === 2 && f.target === body && f.tool === other && f.edges === String(edge.edge),
    `shift+click adds face ${face.face} of body ${other}: the boolean takes both bodies (${JSON.stringify(f)})`);
  await page.screenshot({ path: path.join(out, 'page-selection.png') });
  await page.mouse.click(edge.x, edge.y);
  f = await fields(page);
  check(f.items === 1 && f.tool === '', `a plain click replaces the selection (${JSON.stringify(f)})`);
  const corner = await page.evaluate(() => { const r = window.kqPage.viewer.canvas.getBoundingClientRect(); return { x: r.left + 4, y: r.top + 4 }; });
  await page.mouse.click(corner.x, corner.y);
  f = await fields(page);
  check(f.items === 0 && f.body === '' && f.edges === '' && f.target === '' && f.selected === 0, `a click on the background clears the selection and its fields (${JSON.stringify(f)})`);
  await page.mouse.click(edge.x, edge.y);
  return edge.edge;
}

// The share of the view's pixels that differ clearly from its background (the axes triad's
// corner left out), and whether the model's bounds lie on the screen, with their extent.
const drawn = (page) => page.evaluate(() => {
  const { viewer } = window.kqPage;
  const source = viewer.canvas;
  const c = document.createElement('canvas');
  c.width = source.width; c.height = source.height;
  const g = c.getContext('2d');
  g.drawImage(source, 0, 0);
  const px = g.getImageData(0, 0, c.width, c.height).data;
  const triad = 128 * (source.width / source.clientWidth);
  let count = 0, total = 0;
  for (let y = 0; y < c.height; y += 1) {
    for (let x = 0; x < c.width; x += 1) {
      if (x >= c.width - triad && y >= c.height - triad) continue;
      const i = 4 * (y * c.width + x);
      total += 1;
      if (Math.abs(px[i] - 0xe5) + Math.abs(px[i + 1] - 0xe7) + Math.abs(px[i + 2] - 0xeb) > 60) count += 1;
    }
  }
  const b = viewer.bounds();
  let low = [Infinity, Infinity], high = [-Infinity, -Infinity], inside = true;
  for (let i = 0; i < 8; i += 1) {
    const p = b.min.clone();
    if (i & 1) p.x = b.max.x;
    if (i & 2) p.y = b.max.y;
    if (i & 4) p.z = b.max.z;
    p.project(viewer.camera);
    inside = inside && Math.abs(p.x) <= 1 && Math.abs(p.y) <= 1 && p.z <= 1;
    low = [Math.min(low[0], p.x), Math.min(low[1], p.y)];
    high = [Math.max(high[0], p.x), Math.max(high[1], p.y)];
  }
  return { share: count / total, inside, extent: Math.max(high[0] - low[0], high[1] - low[1]) / 2 };
});

// The view's canvas after two frames: a fixed camera position, drawn.
async function canvasPng(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    resolve(window.kqPage.viewer.canvas.toDataURL('image/png').split(',')[1]);
  }))));
}

// Compares the view from a standard camera position with a stored screenshot: the share of
// pixels that differ by more than antialiasing and font noise must stay small. The view is
// given a fixed size for it, so that the page's layout (its fonts) does not matter. The new
// screenshot is written to the output folder; with KQWEB_UPDATE_SCREENSHOTS=1 it becomes the
// stored one.
async function compareScreenshot(page, name, standard) {
  // (Through the style object: the page's content security policy refuses style attributes.)
  const size = (fixed) => page.evaluate((fixed) => {
    const style = document.getElementById('view').style;
    for (const [k, v] of Object.entries({ right: 'auto', bottom: 'auto', width: '600px', height: '500px' })) style[k] = fixed ? v : '';
  }, fixed);
  await size(true);
  await page.waitForFunction(() => window.kqPage.viewer.camera.aspect === 600 / 500, { timeout: 10000 });
  await page.click(`#view-${standard}`);
  const png = await canvasPng(page);
  await size(false);
  fs.writeFileSync(path.join(out, name + '.png'), Buffer.from(png, 'base64'));
  const stored = path.join(references, name + '.png');
  if (process.env.KQWEB_UPDATE_SCREENSHOTS === '1') {
    fs.mkdirSync(references, { recursive: true });
    fs.writeFileSync(stored, Buffer.from(png, 'base64'));
    console.log(`stored the reference screenshot ${name}.png`);
    return;
  }
  check(fs.existsSync(stored), `a reference screenshot ${name}.png is stored`);
  const result = await page.evaluate(async (now, before) => {
    const pixels = async (data) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + data;
      await image.decode();
      const c = document.createElement('canvas');
      c.width = image.width; c.height = image.height;
      const g = c.getContext('2d');
      g.drawImage(image, 0, 0);
      return { w: image.width, h: image.height, px: g.getImageData(0, 0, image.width, image.height).data };
    };
    const a = await pixels(now), b = await pixels(before);
    if (a.w !== b.w || a.h !== b.h) return { size: `${a.w}×${a.h} against ${b.w}×${b.h}` };
    let differ = 0, sum = 0;
    for (let i = 0; i < a.px.length; i += 4) {
      const d = Math.max(Math.abs(a.px[i] - b.px[i]), Math.abs(a.px[i + 1] - b.px[i + 1]), Math.abs(a.px[i + 2] - b.px[i + 2]));
      if (d > 40) differ += 1;
      sum += d;
    }
    return { share: differ / (a.px.length / 4), mean: sum / (a.px.length / 4) };
  }, png, fs.readFileSync(stored).toString('base64'));
  check(result.share !== undefined, `the screenshot ${name} has the stored one's size (${result.size || ''})`);
  check(result.share < 0.02 && result.mean < 1,
    `the screenshot ${name} matches the stored one (${(result.share * 100).toFixed(2)}% of its pixels differ clearly, by ${result.mean.toFixed(2)} of 255 on average)`);
}

// The page's busy state, read in the same task as the click that starts an action.
const clickBusy = (page, id) => page.evaluate((id) => {
  const ready = !document.getElementById(id).disabled;
  document.getElementById(id).click();
  return {
    ready,
    busy: !document.getElementById('busy').hidden,
    disabled: ['op-box', 'op-fillet', 'op-undo', 'channel'].every((b) => document.getElementById(b).disabled),
  };
}, id);
const idle = (page) => page.waitForFunction(() => !window.kqPage.state.busy, { timeout: 60000 });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Puts a text into a field as typing would (the field's input event included).
const setField = (page, op, name, value) => page.$eval(`form[data-op="${op}"]`, (f, name, value) => {
  f.elements[name].value = value;
  f.elements[name].dispatchEvent(new Event('input', { bubbles: true }));
}, name, value);
const nextTo = (page, op, name) => page.$eval(`form[data-op="${op}"]`, (f, name) => {
  const field = f.elements[name];
  const after = field.nextElementSibling && field.nextElementSibling.classList.contains('unit') ? field.nextElementSibling : field;
  const box = after.nextElementSibling;
  return box && box.classList.contains('field-error') && !box.hidden ? box.textContent : '';
}, name);
const banner = (page) => page.$eval('#banner', (b) => (b.hidden ? '' : b.textContent));

// The page's own checks: wrong fields are named next to the field, and nothing is sent.
async function fieldChecks(page) {
  const before = (await calls(page)).length;
  await setField(page, 'box', 'sx', 'abc');
  await page.click('#op-box');
  check(await nextTo(page, 'box', 'sx') === 'Enter a number', '"abc" as the box\'s length says "Enter a number" next to the field');
  await setField(page, 'box', 'sx', '20');
  await setField(page, 'box', 'origin', '0,0');
  await page.click('#op-box');
  check(/three numbers/.test(await nextTo(page, 'box', 'origin')) && await nextTo(page, 'box', 'sx') === '', 'a corner of two numbers asks for three');
  await setField(page, 'box', 'origin', '0,0,0');
  await setField(page, 'fillet', 'body', '');
  await setField(page, 'fillet', 'edges', '');
  await page.click('#op-fillet');
  check(/Select a body/.test(await nextTo(page, 'fillet', 'body')) && /Select one or more edges/.test(await nextTo(page, 'fillet', 'edges')),
    'a fillet with nothing selected asks for a body and edges');
  await page.screenshot({ path: path.join(out, 'page-field-checks.png') });
  await sleep(500);
  check((await calls(page)).length === before, 'no call was sent for the wrong fields');
}

// The kernel client's process of a channel (its title names the channel, after the
// host's window namespace).
function clientOf(channel) {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const line = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (/title=([A-Za-z0-9_-]+:)?KQWebKernelClient_(\d+)\0/.exec(line)?.[2] === String(channel) && env.includes('XDG_RUNTIME_DIR=' + windows)) return Number(pid);
    } catch (e) { /* ended meanwhile */ }
  }
  return null;
}

// Documents: the model is there after a reload and after its kernel client was killed, and
// an earlier state comes back from the history.
async function documentsCheck(page, channel, before) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.kqPage && window.kqPage.state.ready, { timeout: 60000 });
  await page.waitForFunction((n) => window.kqView.meshes === n, { timeout: 60000 }, before.meshes);
  await page.waitForFunction(() => document.querySelectorAll('#history li').length > 1, { timeout: 60000 });
  const listed = await page.$$eval('#history li', (items) => items.map((li) => li.textContent));
  check(listed.some((t) => /Alice: CreateSolidSphere/.test(t)), `after a reload the page shows the model (${before.meshes} meshes) and its history`);
  const pid = clientOf(channel);
  check(pid !== null, 'the channel has a kernel client to kill');
  process.kill(pid, 'SIGKILL');
  // Gone altogether (reaped by the library), not only its first thread.
  for (const until = Date.now() + 30000; fs.existsSync(`/proc/${pid}`) && Date.now() < until;) await new Promise((r) => setTimeout(r, 20));
  const restores = await page.evaluate(() => window.kqPage.documents.restores());
  const shown = await page.evaluate(() => window.kqView.loads);
  await setField(page, 'box', 'origin', '0,-40,0');
  await click(page, '#op-box', 'Alice: CreateSolidBox', 'a box after the client was killed');
  await page.waitForFunction((r) => window.kqPage.documents.restores() > r, { timeout: 60000 }, restores);
  await page.waitForFunction((n, m) => window.kqView.loads > n && window.kqView.meshes === m, { timeout: 60000 }, shown, before.meshes + 1);
  check(true, `after the client was killed the model came back with the new box (${before.meshes + 1} meshes)`);
  // The state after the first change (the first box) comes back from the history.
  const loads = await page.evaluate(() => window.kqView.loads);
  await clickWhenThere(page, '#history li[data-change="1"] button');
  await page.waitForFunction((n) => window.kqView.loads > n && window.kqView.meshes === 1, { timeout: 60000 }, loads);
  await page.waitForFunction(() => [...document.querySelectorAll('#history li')].some((li) => /brought back the state after change 1/.test(li.textContent)), { timeout: 60000 });
  check(true, 'bringing back the state after the first change shows one body, and the history holds it');
}

// The point on the page of a point of the sketch's plane.
const sketchPoint = (page, q) => page.evaluate((q) => {
  const { viewer, sketcher } = window.kqPage;
  const at = viewer.toScreen(sketcher.toSpace(q));
  return at && { x: at.x, y: at.y };
}, q);
const treeOf = (page) => page.evaluate(() => {
  const t = window.kqPage.tree.tree();
  return t && t.bodies.map((b) => `${b.body} ${b.name}: ` + b.features.map((f) => f.name).join(', ')).join('; ');
});
async function sameTree(page, wanted, what) {
  await page.waitForFunction((w) => {
    const t = window.kqPage.tree.tree();
    return t && t.bodies.map((b) => `${b.body} ${b.name}: ` + b.features.map((f) => f.name).join(', ')).join('; ') === w;
  }, { timeout: 60000 }, wanted).catch(async () => { throw new Error(`${what}: the tree is ${await treeOf(page)}, not ${wanted}`); });
}

// Alice draws a rectangle with the mouse on the XY plane (the clicks a little off the grid
// snap onto it), types one side exactly, drags the extrusion's handle, types the distance
// and extrudes; the tree shows the new body on her page and on Bob's; a feature picked in
// the tree selects its body; she rolls back to her first box and forward again.
async function sketchAndTree(alice, bob) {
  await alice.click('#sketch-start');
  const step = await alice.evaluate(() => window.kqPage.sketcher.snapStep());
  const corners = [[-4 * step, 2 * step], [-step, 4 * step]];
  for (const q of corners) {
    const at = await sketchPoint(alice, q);
    check(at !== null, `the sketch's corner ${q} is on the screen`);
    await alice.mouse.click(at.x + 2, at.y - 2);
  }
  let elements = await alice.evaluate(() => window.kqPage.sketcher.state.elements);
  check(elements.length === 1 && elements[0].tool === 'rectangle' && elements[0].x1 === corners[0][0] && elements[0].y2 === corners[1][1],
    `two clicks a little off the grid draw a rectangle on its points (${JSON.stringify(elements)}, snap ${step} mm)`);
  const selected = await alice.evaluate(() => window.kqPage.selection.items().length);
  check(selected === 0, `clicks while sketching select nothing (${selected})`);
  // A typed number replaces what the mouse gave.
  const x2 = await alice.$('#sketch-form .sketch-element input[data-key="x2"]');
  await x2.click({ clickCount: 3 });
  await x2.type(String(-step / 2));
  elements = await alice.evaluate(() => window.kqPage.sketcher.state.elements);
  check(elements[0].x2 === -step / 2, `a typed side replaces the drawn one (${elements[0].x2})`);
  // The handle drags the distance (seen from the side, where the normal shows).
  await alice.evaluate(() => window.kqPage.viewer.setView('iso'));
  await sleep(300);
  const handle = await alice.evaluate(() => { const h = window.kqPage.sketcher.handle(); const at = h && window.kqPage.viewer.toScreen(h); return at && { x: at.x, y: at.y }; });
  const before = Number(await alice.$eval('#sketch-form [name="distance"]', (e) => e.value));
  await alice.mouse.move(handle.x, handle.y);
  await alice.mouse.down();
  await alice.mouse.move(handle.x, handle.y - 40, { steps: 4 });
  await alice.mouse.up();
  const dragged = Number(await alice.$eval('#sketch-form [name="distance"]', (e) => e.value));
  check(dragged > before, `dragging the handle up lengthens the extrusion (${before} → ${dragged} mm)`);
  await shot(alice, 'sketch.png');
  await alice.$eval('#sketch-form [name="distance"]', (e) => { e.value = '6'; });
  await alice.type('#sketch-form [name="name"]', 'slot');
  const extrusions = (await calls(alice)).filter((t) => /Alice: Extrude → true/.test(t)).length;
  await alice.click('#sketch-extrude');
  await alice.waitForFunction((n) => [...document.querySelectorAll('#calls li')].filter((li) => /Alice: Extrude → true/.test(li.textContent)).length > n,
    { timeout: 60000 }, extrusions);
  const sent = await alice.$$eval('#calls li', (items) => items.slice(0, 4).reverse().map((li) => [li.textContent.split(':')[1].split('→')[0].trim(), li.title]));
  check(sent[0][0] === 'BeginSketch2dOnRefPlane' && sent[1][0] === 'CreateRectangle2dBy2Points' && sent[2][0] === 'EndSketch' &&
    JSON.parse(sent[1][1]).secondPoint[0] === -step / 2 && JSON.parse(sent[3][1]).point[2] === 6,
    `the drawing became the kernel's sketch operations with the typed numbers (${JSON.stringify(sent)})`);
  await idle(alice);

  // The tree: the same on both pages, the drawn body last with its sketch.
  await alice.waitForFunction(() => { const t = window.kqPage.tree.tree(); return t && t.bodies.some((b) => b.name === 'slot'); }, { timeout: 60000 });
  const tree = await treeOf(alice);
  check(/: Sketch \d+, slot$/.test(tree), `Alice's tree shows each body and its features, the drawn one last (${tree})`);
  await sameTree(bob, tree, "Bob's tree");
  check(true, "Bob's tree is the same as Alice's");
  const slot = await alice.evaluate(() => window.kqPage.tree.tree().bodies.find((b) => b.name === 'slot').body);
  await alice.waitForFunction((b) => window.kqPage.viewer.partsOf(b), { timeout: 60000 }, slot).catch(async () => {
    const names = await alice.evaluate(() => { const n = []; const m = window.kqPage.viewer.model(); if (m) m.traverse((o) => n.push(o.name)); return { n, v: { ...window.kqView } }; });
    throw new Error(`the view shows no body ${slot}: ${JSON.stringify(names)}`);
  });
  await clickWhenThere(alice, `#tree li.body[data-body="${slot}"] .feature-name`);
  const picked = await alice.evaluate(() => ({ items: window.kqPage.selection.items(), text: document.getElementById('selection-text').textContent }));
  check(picked.items.length === 1 && picked.items[0].kind === 'body' && Number(picked.items[0].body) === slot,
    `a feature picked in the tree selects its body in the view (${picked.text})`);
  await shot(alice, 'tree-selected.png');
  await shot(alice, 'tree.png', '#right');

  // Roll back to the first box, then forward again.
  await clickWhenThere(alice, '#tree li.body:first-child li.feature:first-child button');
  const first = tree.split('; ')[0].split(':')[0];
  await sameTree(alice, first + ': Box 1', 'after rolling back');
  await sameTree(bob, first + ': Box 1', "Bob's tree after rolling back");
  check(true, `rolled back to the first box on both pages (${first})`);
  await alice.waitForFunction(() => !document.getElementById('tree-forward').hidden, { timeout: 60000 });
  await alice.click('#tree-forward');
  await sameTree(alice, tree, 'after rolling forward');
  await sameTree(bob, tree, "Bob's tree after rolling forward");
  check(true, 'rolled forward: the whole tree is back on both pages');
  await alice.waitForFunction((n) => window.kqView.meshes === n, { timeout: 60000 }, tree.split('; ').length);
}

// The body, face and frame of a body's planar face whose outward normal is +z (a box's top),
// and the point on the page that picks it, seen from above.
async function topFace(page, body) {
  await page.evaluate(() => window.kqPage.viewer.setView('top'));
  await sleep(300);
  const found = await targets(page, body);
  const frames = await page.evaluate((b) => window.kqPage.viewer.partsOf(b).mesh.userData.sketchFaces || [], body);
  const face = found.faces.find((f) => frames[f.face] && frames[f.face].n[2] > 0.999);
  return face && { ...face, frame: frames[face.face] };
}

// The body's triangle positions' bounds in the client's view file (metres), read through the
// API, and its number of faces.
const bodyInViewFile = (page, body) => page.evaluate(async (body) => {
  const data = new DataView(await (await fetch(`/api/channels/${window.kqPage.state.channel}/view?v=face`)).arrayBuffer());
  const length = data.getUint32(12, true);
  const json = JSON.parse(new TextDecoder().decode(new Uint8Array(data.buffer, 20, length)));
  const node = json.nodes.find((n) => n.extras && n.extras.body === Number(body));
  if (!node) return null;
  const mesh = json.meshes[node.mesh];
  const triangles = mesh.primitives.find((p) => p.mode === 4);
  const positions = json.accessors[triangles.attributes.POSITION];
  return { min: positions.min, max: positions.max, faces: mesh.extras.faceTriangles.length };
}, body);

// Alice picks the top face of her first box, sketches a rectangle on it with the mouse in
// the face's own frame and extrudes it from the face; the kernel's new body stands on the
// face. Then she patterns the box from the page's "Any operation" form: the tree shows the
// pattern and its instance on her page and on Bob's.
async function faceSketchAndPattern(alice, bob, box) {
  await alice.select('#pick-filter', 'face');
  const top = await topFace(alice, box);
  check(top && Math.abs(top.frame.origin[2] - 10) < 1e-9, `the view gives the box's top face its sketch frame (${JSON.stringify(top && top.frame)})`);
  // Without a face selected, a sketch on "the selected face" does not start and says why.
  await alice.evaluate(() => window.kqPage.selection.clear());
  await alice.select('#sketch-form [name="plane"]', 'face');
  await alice.click('#sketch-start');
  const refused = await alice.evaluate(() => ({ active: window.kqPage.sketcher.state.active, hint: document.querySelector('#sketch-form .sketch-hint').textContent }));
  check(!refused.active && /^Select a planar face first/.test(refused.hint), `no face selected: no sketch, and the page says why (${refused.hint})`);
  await alice.mouse.click(top.x, top.y);
  const picked = await alice.evaluate(() => window.kqPage.selection.items());
  check(picked.length === 1 && picked[0].kind === 'face' && picked[0].index === top.face, `a click selects the top face (${JSON.stringify(picked)})`);
  await alice.click('#sketch-start');
  const on = await alice.evaluate(() => ({ active: window.kqPage.sketcher.state.active, text: document.querySelector('#sketch-form .sketch-on').textContent }));
  check(on.active && /face \d+ of body/.test(on.text), `the sketch starts on the selected face (${on.text})`);
  const step = await alice.evaluate(() => window.kqPage.sketcher.snapStep());
  const corners = [[step, step], [3 * step, 2 * step]];
  check(3 * step < 20, `the rectangle fits on the 20 mm face (snap ${step} mm)`);
  for (const q of corners) {
    const at = await sketchPoint(alice, q);
    check(at !== null, `the face sketch's corner ${q} is on the screen`);
    await alice.mouse.click(at.x + 1, at.y + 1);
  }
  const elements = await alice.evaluate(() => window.kqPage.sketcher.state.elements);
  check(elements.length === 1 && elements[0].x1 === step && elements[0].y2 === 2 * step,
    `two clicks on the face draw a rectangle in the face's frame (${JSON.stringify(elements)})`);
  await shot(alice, 'face-sketch.png');
  await alice.$eval('#sketch-form [name="distance"]', (e) => { e.value = '5'; });
  const loads = await alice.evaluate(() => window.kqView.loads);
  await alice.click('#sketch-extrude');
  await waitForCall(alice, 'Alice: Extrude → true', 'the face sketch extruded');
  await idle(alice);
  const sent = await alice.$$eval('#calls li', (items) => items.slice(0, 4).reverse().map((li) => [li.textContent.split(':')[1].split('→')[0].trim(), li.title]));
  check(sent[0][0] === 'BeginSketch2dOnPlanarFace' && JSON.parse(sent[0][1]).firstText === box && JSON.parse(sent[0][1]).secondText === String(top.frame.face),
    `the sketch began on the face as the kernel numbers it (${JSON.stringify(sent[0])})`);
  await alice.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, loads);
  await sleep(1000);
  check(await alice.evaluate(() => window.kqView.loads) - loads === 1, 'the face sketch extruded updates the view once');
  const made = await alice.evaluate(() => window.kqPage.state.lastNumber + 1);
  await alice.waitForFunction((b) => window.kqPage.viewer.partsOf(b), { timeout: 60000 }, made);
  const file = await bodyInViewFile(alice, made);
  const mm = (m) => Math.round(m * 1e6) / 1e3;
  check(file && file.faces === 6 && mm(file.min[2]) === 10 && mm(file.max[2]) === 15 && mm(file.min[0]) === step && mm(file.max[1]) === 2 * step,
    `the kernel's new body stands on the top face, 5 mm high (${JSON.stringify(file)})`);
  await shot(alice, 'face-extruded.png');
  await alice.select('#sketch-form [name="plane"]', 'XY');
  await alice.select('#pick-filter', 'any');

  // A pattern of the box, made from the form for any operation.
  await alice.click('#operations details > summary');
  await alice.select('#any-op', 'LinearPattern');
  await alice.$eval('#any-args', (e, box) => {
    e.value = JSON.stringify({ firstText: box, texts: [], point: [0, -1, 0], value: 60, firstInt: 2, secondInt: 0, lastText: '' });
  }, box);
  await click(alice, '#op-any', 'Alice: LinearPattern → true', 'a linear pattern of the box');
  await alice.waitForFunction(() => { const t = window.kqPage.tree.tree(); return t && t.bodies.some((b) => b.name === 'Linear pattern 1 (2)'); }, { timeout: 60000 });
  const tree = await treeOf(alice);
  check(new RegExp(`^${box} Box 1: Box 1, Linear pattern 1;`).test(tree) && /Linear pattern 1 \(2\): Instance 1/.test(tree),
    `the tree shows the pattern on the box and its instance as a body (${tree})`);
  await sameTree(bob, tree, "Bob's tree after the pattern");
  check(true, "Bob's tree shows the pattern too");
}

// Lists (history, feature tree) are replaced whole after every change and restore, so an
// element found by one step may be gone at the next: it is looked up and clicked in one step,
// once it is there.
async function clickWhenThere(page, selector) {
  await page.waitForFunction((s) => {
    const element = document.querySelector(s);
    if (element) element.click();
    return element !== null;
  }, { timeout: 60000 }, selector);
}

// A host asked for a channel that is moving to another host answers 503 before any work:
// the page sends the same request (the same key) again after Retry-After, once it is served.
async function movingCheck(page, who, viewed) {
  const keys = [];
  const boxes = async () => (await calls(page)).filter((t) => t.includes(`${who}: CreateSolidBox`)).length;
  const before = await boxes();
  const loads = (await view(page)).loads;
  const moving = (request) => {
    if (request.method() === 'POST' && /\/calls\/CreateSolidBox$/.test(request.url())) {
      keys.push(request.headers()['idempotency-key']);
      if (keys.length === 1) {
        request.respond({ status: 503, headers: { 'Retry-After': '1' }, contentType: 'application/json',
          body: JSON.stringify({ detail: 'this channel is moving to another host; try again shortly', retry: true }) });
        return;
      }
    }
    request.continue();
  };
  await page.setRequestInterception(true);
  page.on('request', moving);
  try {
    await page.click('#op-box');
    await page.waitForFunction((p, n) => [...document.querySelectorAll('#calls li')].filter((li) => li.textContent.includes(p)).length > n,
      { timeout: 60000 }, `${who}: CreateSolidBox`, before);
    await idle(page);
    if (viewed) await page.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, loads);
  } finally {
    page.off('request', moving);
    await page.setRequestInterception(false);
  }
  const error = await page.$eval('#error', (e) => (e.hidden ? '' : e.textContent));
  check(keys.length === 2 && keys[0] && keys[0] === keys[1] && !error && await boxes() === before + 1,
    `a call answered "moving to another host" is sent again with its key and made once (${keys.length} requests, error: ${error})`);
}

async function shot(page, name, selector = '#middle') {
  const file = path.join(out, name);
  await (await page.$(selector)).screenshot({ path: file });
  check(fs.statSync(file).size > 2000, `the screenshot ${name} was written`);
}

async function main() {
  const { host, url, output } = startHost();
  let browser = null, relay = null;
  try {
    const base = await within(url, 60000, 'the host to listen');
    relay = await startRelay(base);
    browser = await launch();
    const alice = await signIn(browser, relay.url, 'Alice', async (page) => {
      const before = await page.evaluate(() => ({ work: getComputedStyle(document.getElementById('work')).display, signout: !document.getElementById('signout').hidden }));
      check(before.work === 'none' && !before.signout, `before sign-in the workspace and the sign-out button are hidden (${JSON.stringify(before)})`);
    });
    const aliceId = await alice.evaluate(() => window.kqPage.state.session.userId);
    await click(alice, '#op-box', 'Alice: CreateSolidBox → \\d+', 'a box');
    const boxBody = await alice.evaluate(() => String(window.kqPage.state.lastNumber));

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
    // (Our own view is announced only with the next call.)
    // (The box's view, not only the empty model's before it: no view is left to load.)
    if (!ownView) await alice.waitForFunction(() => window.kqView.meshes === 1, { timeout: 60000 });

    // The extrusion is four calls: the page is busy meanwhile and updates the view once.
    await idle(alice);
    const loadsBefore = await alice.evaluate(() => window.kqView.loads);
    const busy = await clickBusy(alice, 'op-extrude');
    check(busy.ready && busy.busy && busy.disabled, `while the extrusion runs the page shows it is busy and its actions wait (${JSON.stringify(busy)})`);
    await waitForCall(alice, 'Alice: Extrude → true', 'a rectangle sketch extruded');
    await idle(alice);
    await alice.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, loadsBefore);
    await sleep(1500);
    const loads = (await view(alice)).loads - loadsBefore;
    check(loads === 1, `the extrusion's four calls update the view once (${loads})`);
    check(!(await alice.evaluate(() => document.getElementById('op-box').disabled)), 'the actions are back once it is done');

    await fieldChecks(alice);
    if (!ownView) {
      const extrusion = await alice.evaluate(() => String(window.kqPage.state.lastNumber));
      await alice.waitForFunction((b) => window.kqPage.viewer.partsOf(b), { timeout: 60000 }, extrusion);
      await select(alice, extrusion, boxBody);
    } else {
      await setField(alice, 'fillet', 'body', await alice.evaluate(() => String(window.kqPage.state.lastNumber)));
      await setField(alice, 'fillet', 'edges', '0,1');
    }
    const filletLoads = await alice.evaluate(() => window.kqView.loads);
    await click(alice, '#op-fillet', 'Alice: BlendEdges → true', 'a fillet of the selected edge');
    await alice.waitForFunction(() => window.kqView.meshes > 0, { timeout: 60000 });
    // The call's answer can come before the page has fetched the view the fillet made.
    if (!ownView) await alice.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, filletLoads);
    const a = await view(alice);
    if (ownView) {
      check(a.meshes === 2 && a.triangles === 24, `Alice's scene holds the view's 2 meshes and 24 triangles (${a.meshes}, ${a.triangles})`);
    } else {
      check(a.meshes === 2, `Alice's scene holds a mesh per body, the box and the extrusion (${a.meshes})`);
      check(a.triangles > 24, `the box's 12 triangles and the filleted extrusion's more (${a.triangles})`);
      check(a.normals === 2, `every body's triangles have normals (${a.normals})`);
      const f = await fields(alice);
      check(f.items === 0 && f.edges === '', `the filleted body replaced the old one: its selection and fields are cleared (${JSON.stringify(f)})`);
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
    const bobLoads = b.loads;
    await click(alice, '#op-sphere', 'Alice: CreateSolidSphere → \\d+', 'a sphere');
    await waitForCall(bob, 'Alice: CreateSolidSphere', 'the sphere on Bob\'s page');
    await bob.waitForFunction((n, m) => window.kqView.loads > n && (window.kqView.meshes === m), { timeout: 60000 },
      bobLoads, ownView ? a.meshes : a.meshes + 1);
    check(true, `Bob got the sphere call and a new view without reloading (${(await view(bob)).meshes} meshes)`);
    if (!ownView) {
      // The client's view of a box, a filleted extrusion and a sphere, as glTF's own validator sees it.
      const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(viewFile)));
      const { numErrors, numWarnings } = report.issues;
      check(numErrors === 0 && numWarnings === 0, `the view file passes the glTF validator (${numErrors} errors, ${numWarnings} warnings${report.issues.messages.slice(0, 3).map((m) => '; ' + m.code + ' ' + m.pointer).join('')})`);
    }

    // A refused operation says what was refused, next to the action.
    await setField(alice, 'fillet', 'body', boxBody);
    await setField(alice, 'fillet', 'edges', '999');
    await alice.click('#op-fillet');
    await alice.waitForFunction(() => { const e = document.querySelector('form[data-op="fillet"] .action-error'); return e && !e.hidden; }, { timeout: 60000 });
    const refused = await alice.$eval('form[data-op="fillet"] .action-error', (e) => e.textContent);
    check(/^The fillet was refused by the modeling kernel: .*\b999\b/.test(refused), `a refused fillet shows the kernel's reason next to it (${refused})`);

    if (!ownView) await sketchAndTree(alice, bob);
    if (!ownView) await faceSketchAndPattern(alice, bob, boxBody);

    // The screenshot of Alice's view.
    const d = await drawn(alice);
    const shot = path.join(out, 'view.png');
    await (await alice.$('#view')).screenshot({ path: shot });
    check(fs.statSync(shot).size > 2000, `the screenshot ${path.basename(shot)} was written`);
    check(d.share > 0.01, `the view is not blank (${(d.share * 100).toFixed(1)}% of its pixels drawn)`);

    // A dropped connection shows a banner, and its return another.
    relay.drop();
    await alice.waitForFunction(() => /connection to the host dropped/.test(document.getElementById('banner').textContent) && !document.getElementById('banner').hidden, { timeout: 30000 });
    check(true, `a dropped event stream shows a banner (${await banner(alice)})`);
    // Bob's change meanwhile reaches Alice's page once: the stream resumes from its last
    // event and the page reloads its list.
    await click(bob, '#op-sphere', 'Bob: CreateSolidSphere → \\d+', "Bob's sphere while Alice's stream is down");
    await sleep(3000);
    relay.restore();
    await alice.waitForFunction(() => /connection is back/.test(document.getElementById('banner').textContent), { timeout: 30000 });
    check(true, `the stream's return shows it too (${await banner(alice)})`);
    await waitForCall(alice, 'Bob: CreateSolidSphere', "Bob's sphere on Alice's page");
    await sleep(1000);
    const listed = await alice.$$eval('#calls li', (items) => items.map((li) => li.dataset.seq));
    check(new Set(listed).size === listed.length && (await calls(alice)).filter((t) => t.includes('Bob: CreateSolidSphere')).length === 1,
      `a call made while the stream was down is listed once (${listed.length} calls)`);

    // Stopping the channel shows a banner and switches the actions off until it starts again.
    await alice.click('#leave');
    await alice.waitForFunction(() => /stopped/.test(document.getElementById('banner').textContent), { timeout: 60000 });
    check(await alice.evaluate(() => document.getElementById('op-box').disabled), `a stopped channel says so and its actions are off (${await banner(alice)})`);
    await alice.screenshot({ path: path.join(out, 'page-stopped.png') });
    await alice.click('#banner-action');
    await alice.waitForFunction(() => window.kqPage.state.ready && document.getElementById('banner').hidden && !document.getElementById('op-box').disabled, { timeout: 60000 });
    check(true, 'starting again hides the banner and brings the actions back');
    await movingCheck(alice, 'Alice', !ownView);
    await documentsCheck(alice, aliceId, await view(alice));
    await accessCheck(browser, base, alice, aliceId);

    if (!ownView) await sizes(browser, base);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (relay) await relay.close();
    await stopHost(host);
    fs.rmSync(root, { recursive: true, force: true });
    if (process.exitCode || process.env.KQWEB_SHOW_HOST) console.log(output());
  }
}

// Parts of 6 m and of 0.5 mm are both fitted on the screen; the standard views look along
// their axes; the view file is in metres with normals; fixed camera positions look as
// stored; signing out hides the workspace again.
async function sizes(browser, base) {
  const carol = await signIn(browser, base, 'Carol');
  const make = async (sx, sy, sz, what) => {
    const loads = await carol.evaluate(() => window.kqView.loads);
    await setField(carol, 'box', 'sx', String(sx));
    await setField(carol, 'box', 'sy', String(sy));
    await setField(carol, 'box', 'sz', String(sz));
    await click(carol, '#op-box', 'Carol: CreateSolidBox → \\d+', what);
    await carol.waitForFunction((n) => window.kqView.loads > n && window.kqView.meshes === 1, { timeout: 60000 }, loads);
    await idle(carol);
  };
  const fitted = async (what, size) => {
    const v = await view(carol);
    check(v.size.every((s, i) => Math.abs(s - size[i]) <= 1e-3 * size[i]), `the ${what} is ${size.join(' × ')} mm in the view (${v.size.map((s) => s.toPrecision(6)).join(' × ')})`);
    const d = await drawn(carol);
    check(d.inside && d.extent > 0.3, `the ${what} is fitted on the screen (its bounds span ${(d.extent * 100).toFixed(0)}% of the view)`);
    check(d.share > 0.03 && d.share < 0.9, `the ${what} is drawn (${(d.share * 100).toFixed(1)}% of the view's pixels)`);
  };
  const directions = { front: [0, -1, 0], top: [0, 0, 1], right: [1, 0, 0], iso: [1, -1, 1].map((x) => x / Math.sqrt(3)) };
  const looksAlong = async (name, what) => {
    const from = await carol.evaluate(() => {
      const { camera, controls } = window.kqPage.viewer;
      return camera.position.clone().sub(controls.target).normalize().toArray();
    });
    const along = from.reduce((sum, x, i) => sum + x * directions[name][i], 0);
    check(along > 0.999, `${what} looks along its axis (${from.map((x) => x.toFixed(3)).join(', ')})`);
  };
  const standardView = async (name) => {
    await carol.click(`#view-${name}`);
    await looksAlong(name, `the ${name} view`);
  };

  await make(6000, 2500, 2000, 'a 6 m box');
  await fitted('6 m box', [6000, 2500, 2000]);
  const file = await carol.evaluate(async () => {
    const { GLTFLoader } = await import('three/addons/loaders/GLTFLoader.js');
    const THREE = await import('three');
    const { state } = window.kqPage;
    const buffer = await (await fetch(`/api/channels/${state.channel}/view?v=check`)).arrayBuffer();
    const gltf = await new GLTFLoader().parseAsync(buffer, '');
    let triangles = 0, normals = 0;
    gltf.scene.traverse((o) => { if (o.isMesh) { triangles += 1; if (o.geometry.attributes.normal) normals += 1; } });
    return { size: new THREE.Box3().setFromObject(gltf.scene).getSize(new THREE.Vector3()).toArray(), triangles, normals };
  });
  check(file.size.every((s, i) => Math.abs(s - [6, 2.5, 2][i]) < 1e-4) && file.normals === file.triangles && file.triangles === 1,
    `a second loader reads the view file in metres, with normals (${file.size.join(' × ')} m, ${file.normals} of ${file.triangles} meshes with normals)`);
  await standardView('iso');
  await compareScreenshot(carol, 'large-part-iso', 'iso');
  await standardView('front');
  await compareScreenshot(carol, 'large-part-front', 'front');
  // Seen from the front, the triad's Z axis points up from its centre; its end is a button.
  const zEnd = await carol.evaluate(() => {
    const r = window.kqPage.viewer.canvas.getBoundingClientRect();
    return { x: r.right - 64, y: r.bottom - 64 - 32 };
  });
  await carol.mouse.click(zEnd.x, zEnd.y);
  await looksAlong('top', "a click on the triad's Z axis: the view");
  await standardView('front');
  await standardView('top');
  await standardView('right');
  await carol.click('#view-fit');
  await fitted('6 m box after fit-all', [6000, 2500, 2000]);

  const undone = await carol.evaluate(() => window.kqView.loads);
  await click(carol, '#op-undo', 'Carol: UndoRedo → true', 'undoing the 6 m box');
  await carol.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, undone);
  await make(0.5, 0.5, 0.5, 'a 0.5 mm box');
  await fitted('0.5 mm box', [0.5, 0.5, 0.5]);
  await standardView('iso');
  await compareScreenshot(carol, 'small-part-iso', 'iso');
  const scale = await carol.$eval('#scale-bar .label', (e) => e.textContent);
  check(/^0\.\d+ mm · grid 0\.\d+ mm$/.test(scale), `the scale bar and the grid follow the 0.5 mm part (${scale})`);

  // A curved face is shaded smooth (the view file's normals).
  const small = await carol.evaluate(() => window.kqView.loads);
  await click(carol, '#op-undo', 'Carol: UndoRedo → true', 'undoing the 0.5 mm box');
  await carol.waitForFunction((n) => window.kqView.loads > n, { timeout: 60000 }, small);
  const before = await carol.evaluate(() => window.kqView.loads);
  await click(carol, '#op-cylinder', 'Carol: CreateSolidCylinder → \\d+', 'a cylinder');
  await carol.waitForFunction((n) => window.kqView.loads > n && window.kqView.meshes === 1, { timeout: 60000 }, before);
  await idle(carol);
  await compareScreenshot(carol, 'cylinder-iso', 'iso');

  await carol.click('#signout');
  await carol.waitForFunction(() => document.readyState === 'complete' && document.getElementById('signin') && !document.getElementById('signin').hidden
    && getComputedStyle(document.getElementById('work')).display === 'none', { timeout: 60000 });
  check(true, 'signing out shows the sign-in form and hides the workspace');
  await carol.close();
}

main().then(() => console.log('browser test: passed'), (e) => {
  console.log('browser test: FAILED: ' + (e.stack || e));
  process.exitCode = 1;
});
