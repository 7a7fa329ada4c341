// The modeling page: signs in, works on a channel through the host's JSON API, shows the
// channel's view (the glTF the kernel client writes) and every call, live for everyone on
// the channel.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { accessPanel } from './access.js';
import { documentsPanel } from './documents.js';

const $ = (id) => document.getElementById(id);
const state = { session: null, channel: 0, events: null, lastNumber: 0, bodies: [], viewVersion: -1 };

// --- The API ---------------------------------------------------------------------------

class ApiError extends Error {
  constructor(status, body) {
    super(body && body.error ? body.error + (body.field ? ` (field ${body.field})` : '') : `HTTP ${status}`);
    this.status = status;
  }
}

const requestKey = () => Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');

async function api(method, path, body) {
  const headers = {};
  if (method !== 'GET') {
    headers['Content-Type'] = 'application/json';
    if (state.session) headers['X-CSRF-Token'] = state.session.csrf;
    // A request that lost its answer is sent once more with the same key: the host
    // answers it from its store instead of applying it twice.
    headers['Idempotency-Key'] = requestKey();
  }
  const send = () => fetch(path, { method, headers, body: method === 'GET' ? undefined : JSON.stringify(body || {}), credentials: 'same-origin' });
  let response;
  try { response = await send(); } catch (e) { response = await send(); }
  const text = await response.text();
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch (e) { data = { error: text }; }
  if (!response.ok) throw new ApiError(response.status, data);
  return data;
}

function showError(error) {
  const box = $('error');
  if (!error) { box.hidden = true; box.textContent = ''; return; }
  box.hidden = false;
  box.textContent = String(error.message || error);
}

async function call(op, args) {
  const entry = await api('POST', `/api/channels/${state.channel}/calls/${op}`, { args });
  if (!entry.ok) throw new Error(`${op} failed (answered ${JSON.stringify(entry.value)}); the kernel client's log says why`);
  return entry;
}

// --- The view --------------------------------------------------------------------------

const viewer = (() => {
  const container = $('view');
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  container.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xe5e7eb);
  const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 10000);
  camera.up.set(0, 0, 1);
  camera.position.set(80, -100, 70);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  let userMoved = false;
  controls.addEventListener('start', () => { userMoved = true; });
  scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 2.0));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(1, -2, 3);
  scene.add(sun);
  const grid = new THREE.GridHelper(200, 20, 0x9ca3af, 0xd1d5db);
  grid.rotation.x = Math.PI / 2;
  scene.add(grid);
  let model = null;
  const loader = new GLTFLoader();
  const info = { version: -1, meshes: 0, triangles: 0, loads: 0 };
  window.kqView = info;

  function resize() {
    const w = container.clientWidth || 1, h = container.clientHeight || 1;
    renderer.setSize(w, h, false);
    renderer.domElement.style.width = w + 'px';
    renderer.domElement.style.height = h + 'px';
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  }
  new ResizeObserver(resize).observe(container);
  resize();
  (function frame() { controls.update(); renderer.render(scene, camera); requestAnimationFrame(frame); })();

  function show(gltfScene, version) {
    if (model) scene.remove(model);
    model = gltfScene;
    scene.add(model);
    let meshes = 0, triangles = 0;
    model.traverse((o) => {
      if (o.isMesh) {
        meshes += 1;
        const g = o.geometry;
        triangles += (g.index ? g.index.count : g.attributes.position.count) / 3;
      }
    });
    Object.assign(info, { version, meshes, triangles, loads: info.loads + 1 });
    const box = new THREE.Box3().setFromObject(model);
    // The camera frames the model until the user turns it.
    if (!box.isEmpty() && !userMoved) {
      const centre = box.getCenter(new THREE.Vector3()), size = box.getSize(new THREE.Vector3()).length();
      controls.target.copy(centre);
      camera.position.copy(centre).add(new THREE.Vector3(0.8, -1.0, 0.7).multiplyScalar(1.4 * size));
    }
    $('view-status').textContent = `view ${version}: ${meshes} meshes, ${triangles} triangles`;
  }

  async function load(channel, version) {
    const response = await fetch(`/api/channels/${channel}/view?v=${version}`, { credentials: 'same-origin' });
    if (response.status === 404) {
      $('view-status').textContent = 'the kernel client has written no view yet';
      return;
    }
    if (!response.ok) throw new ApiError(response.status, null);
    const buffer = await response.arrayBuffer();
    const gltf = await loader.parseAsync(buffer, '');
    if (channel === state.channel) show(gltf.scene, version);
  }

  function clear() {
    if (model) scene.remove(model);
    model = null;
    Object.assign(info, { version: -1, meshes: 0, triangles: 0, loads: 0 });
  }

  // Picking (double-click): a body fills the body fields; an edge of the view's line
  // segments adds its index to the fillet's edges. Each edge is one polyline, in the body's
  // edge order, so the edge of a segment is the number of polylines before it.
  const ray = new THREE.Raycaster();
  const edgeOf = (line, at) => {
    const index = line.geometry.index;
    let edge = 0;
    for (let k = 2; k <= at; k += 2) if (index.getX(k) !== index.getX(k - 1)) edge += 1;
    return edge;
  };
  // A body's node is named after it ("Body12"); the loader names its primitives "Body12_1".
  const bodyOf = (o) => {
    for (; o; o = o.parent) {
      const m = /(\d+)$/.exec((o.name || '').replace(/_\d+$/, ''));
      if (m) return m[1];
    }
    return null;
  };
  // The body and edge under a point of the view (in -1..1 coordinates).
  function pick(x, y) {
    if (!model) return null;
    ray.params.Line.threshold = Math.max(0.1, camera.position.distanceTo(controls.target) / 400);
    ray.setFromCamera(new THREE.Vector2(x, y), camera);
    const hits = ray.intersectObject(model, true);
    if (!hits.length) return null;
    const line = hits.find((h) => h.object.isLineSegments && h.object.geometry.index && h.distance <= hits[0].distance * 1.01 + 0.5);
    return { body: bodyOf((line || hits[0]).object), edge: line ? edgeOf(line.object, line.index) : null };
  }
  renderer.domElement.addEventListener('dblclick', (event) => {
    const r = renderer.domElement.getBoundingClientRect();
    const picked = pick(((event.clientX - r.left) / r.width) * 2 - 1, -((event.clientY - r.top) / r.height) * 2 + 1);
    if (!picked) return;
    if (picked.body) document.querySelectorAll('.body-field').forEach((f) => { f.value = picked.body; });
    if (picked.edge !== null) {
      const field = $('fillet-edges');
      const edges = field.value ? field.value.split(',') : [];
      edges.push(String(picked.edge));
      field.value = [...new Set(edges)].join(',');
    }
  });
  return { load, clear, info, canvas: renderer.domElement, camera, model: () => model, edgeOf, pick };
})();

// --- Calls list and live events --------------------------------------------------------

function noteNumbers(entry) {
  if (typeof entry.value === 'number' && entry.value > state.lastNumber) state.lastNumber = entry.value;
  for (const v of Object.values(entry.outputs || {})) {
    if (typeof v === 'number' && v > state.lastNumber && Number.isInteger(v)) state.lastNumber = v;
  }
}

function addCall(entry) {
  noteNumbers(entry);
  const li = document.createElement('li');
  li.className = entry.ok ? 'ok' : 'failed';
  li.dataset.seq = entry.seq;
  const outputs = Object.keys(entry.outputs || {}).length ? ' ' + JSON.stringify(entry.outputs) : '';
  li.textContent = `${entry.user}: ${entry.operation} → ${JSON.stringify(entry.value)}${outputs} (${entry.ms} ms)`;
  li.title = JSON.stringify(entry.arguments);
  $('calls').prepend(li);
}

function addBody(number, what) {
  state.bodies.push({ number, what });
  $('bodies').textContent = 'Bodies: ' + state.bodies.map((b) => `${b.number} (${b.what})`).join(', ');
  document.querySelectorAll('.body-field').forEach((f) => { f.value = number; });
}

async function openChannel(channel) {
  if (state.events) state.events.close();
  state.channel = channel;
  state.ready = false;
  state.bodies = [];
  $('bodies').textContent = '';
  $('calls').textContent = '';
  viewer.clear();
  const seen = (entry) => document.querySelector(`#calls li[data-seq="${entry.seq}"]`);
  // The stream first, so that no call between the history and the stream is missed.
  const events = new EventSource(`/api/channels/${channel}/events`);
  state.events = events;
  const opened = new Promise((resolve) => events.addEventListener('hello', (e) => {
    const hello = JSON.parse(e.data);
    viewer.load(channel, hello.viewVersion).catch(showError);
    resolve();
  }, { once: true }));
  events.addEventListener('call', (e) => {
    const entry = JSON.parse(e.data);
    if (channel === state.channel && !seen(entry)) addCall(entry);
  });
  events.addEventListener('view', (e) => viewer.load(channel, JSON.parse(e.data).version).catch(showError));
  access.watch(events);
  access.notice(null);
  await opened;
  // A viewer sees the model; starting the modeler is a change.
  if (access.roleOn(channel) !== 'viewer') await api('POST', `/api/channels/${channel}/start`);
  await access.showInvitations();
  await documents.attach(events);
  const history = await api('GET', `/api/channels/${channel}/calls`);
  history.calls.forEach((entry) => { if (!seen(entry)) addCall(entry); });
  state.ready = true;
}

const access = accessPanel({ api, run: (fn) => run(fn), state });
const documents = documentsPanel({ api, run: (fn) => run(fn), channel: () => state.channel });

// --- The operations --------------------------------------------------------------------

const numbers = (text, n) => {
  const v = String(text).split(',').map((s) => Number(s.trim()));
  if (v.length !== n || v.some((x) => !Number.isFinite(x))) throw new Error(`expected ${n} numbers: ${text}`);
  return v;
};
const add = (a, b) => a.map((x, i) => x + b[i]);

const operations = {
  async box(f) {
    const o = numbers(f.origin.value, 3), [sx, sy, sz] = [Number(f.sx.value), Number(f.sy.value), Number(f.sz.value)];
    const e = await call('CreateSolidBox', { point: o, secondPoint: add(o, [sx, 0, 0]), thirdPoint: add(o, [0, sy, 0]), fourthPoint: add(o, [0, 0, sz]) });
    addBody(e.value, 'box');
  },
  async cylinder(f) {
    const e = await call('CreateSolidCylinder', { point: numbers(f.origin.value, 3), secondPoint: [0, 0, 1], value: Number(f.r.value), secondValue: Number(f.h.value) });
    addBody(e.value, 'cylinder');
  },
  async sphere(f) {
    const e = await call('CreateSolidSphere', { point: numbers(f.origin.value, 3), value: Number(f.r.value) });
    addBody(e.value, 'sphere');
  },
  async extrude(f) {
    const begin = await call('BeginSketch2dOnRefPlane', { plane: f.plane.value });
    const sketch = begin.outputs.sketch;
    try {
      if (f.shape.value === 'rectangle') {
        await call('CreateRectangle2dBy2Points', { sketch, firstPoint: [...numbers(f.a.value, 2), 0], secondPoint: [...numbers(f.b.value, 2), 0] });
      } else {
        await call('CreateCircle2dByCenterPoint', { sketch, center: [...numbers(f.a.value, 2), 0], value: Number(f.b.value.split(',')[0]) });
      }
      await call('EndSketch', { sketch, text: '' });
    } catch (error) {
      await call('AbortSketch', { sketch }).catch(() => {});
      throw error;
    }
    const normal = { XY: [0, 0, 1], YZ: [1, 0, 0], ZX: [0, 1, 0] }[f.plane.value];
    await call('Extrude', { firstText: String(sketch), texts: [], point: normal.map((x) => x * Number(f.depth.value)), lastText: '' });
    // The new body takes the model's next number.
    state.lastNumber += 1;
    addBody(state.lastNumber, 'extrusion');
  },
  async fillet(f) {
    const edges = f.edges.value.split(',').map((s) => s.trim()).filter(Boolean);
    await call('BlendEdges', { firstText: f.body.value.trim(), texts: edges, value: Number(f.r.value), lastText: '' });
    state.lastNumber += 1;
  },
  async boolean(f) {
    await call('BooleanBodies', { firstText: f.target.value.trim(), texts: [f.tool.value.trim()], firstInt: Number(f.kind.value), lastText: '' });
    state.lastNumber += 1;
  },
  async step(f) {
    const name = f.file.value.trim();
    await call('SaveFile', { firstText: name });
    const link = $('download');
    link.href = `/api/channels/${state.channel}/files/${encodeURIComponent(name)}`;
    link.download = name;
    link.textContent = 'download ' + name;
    link.hidden = false;
  },
  async any(f) {
    let args;
    try { args = JSON.parse(f.args.value || '{}'); } catch (e) { throw new Error('the arguments are no JSON: ' + e.message); }
    await call(f.op.value, args);
  },
};

async function run(fn) {
  showError(null);
  try { await fn(); } catch (error) { showError(error); }
}

document.querySelectorAll('form[data-op]').forEach((form) => {
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    run(() => operations[form.dataset.op](form.elements));
  });
});
$('op-undo').addEventListener('click', () => run(() => call('UndoRedo', { firstInt: 0, firstText: '' })));
$('op-redo').addEventListener('click', () => run(() => call('UndoRedo', { firstInt: 1, firstText: '' })));

// --- Signing in, channels, invitations -------------------------------------------------

function fillChannels(session) {
  const select = $('channel');
  const wanted = session.channels.map((c) => String(c.channel));
  const have = [...select.options].map((o) => o.value);
  if (wanted.join() === have.join()) return;
  const current = select.value;
  select.textContent = '';
  for (const c of session.channels) {
    const option = document.createElement('option');
    option.value = c.channel;
    option.textContent = c.own ? `my channel (${c.channel})` : `${c.owner}'s channel (${c.channel})`;
    select.appendChild(option);
  }
  if (wanted.includes(current)) select.value = current;
}

async function signedIn(session) {
  state.session = session;
  $('who').textContent = `${session.name} (user ${session.userId})`;
  $('signin').hidden = true;
  $('work').hidden = false;
  $('signout').hidden = false;
  fillChannels(session);
  const list = await api('GET', '/api/operations');
  const select = $('any-op');
  for (const op of list.operations) {
    const option = document.createElement('option');
    option.value = op.name;
    option.textContent = op.name;
    option.dataset.args = JSON.stringify(Object.fromEntries(op.arguments.map((a) => [a, null])));
    select.appendChild(option);
  }
  select.addEventListener('change', () => { $('any-args').value = select.selectedOptions[0].dataset.args; });
  await openChannel(session.userId);
  // New invitations show up without reloading.
  setInterval(async () => {
    try {
      state.session = await api('GET', '/api/session');
      fillChannels(state.session);
    } catch (e) {
      if (e.status === 401) access.notice('your session has ended: sign in again');
    }
  }, 2000);
}

$('signin-form').addEventListener('submit', (event) => {
  event.preventDefault();
  run(async () => signedIn(await access.signIn()));
});
$('signup-button').addEventListener('click', () => run(async () => signedIn(await access.signUp())));
$('channel').addEventListener('change', () => run(() => openChannel(Number($('channel').value))));
$('leave').addEventListener('click', () => run(async () => {
  await api('POST', `/api/channels/${state.channel}/stop`);
  if (state.events) state.events.close();
}));
api('GET', '/api/session').then(signedIn).catch(() => { /* not signed in yet */ });
window.kqPage = { state, viewer, documents, access };
