// The modeling page: signs in, works on a channel through the host's JSON API, shows the
// channel's view (the glTF the kernel client writes) and every call, live for everyone on
// the channel.
import { createViewer } from './viewer.js';
import { createSelection, describe } from './selection.js';
import { checkForm, clearForm, FieldError, markAction, markField } from './checks.js';
import { accessPanel } from './access.js';
import { documentsPanel } from './documents.js';
import { treePanel } from './tree.js';
import { createSketcher } from './sketcher.js';

const $ = (id) => document.getElementById(id);
const state = {
  session: null, channel: 0, events: null, lastNumber: 0, busy: false, stopped: false,
  ready: false, viewWanted: -1, viewShown: -1, viewTimer: null, bannerTimer: null, dropped: false,
};

// --- The API ---------------------------------------------------------------------------

class ApiError extends Error {
  constructor(status, body) {
    super(body && body.error ? body.error + (body.field ? ` (field ${body.field})` : '') : (body && body.detail) || `HTTP ${status}`);
    this.status = status;
    this.field = body && body.field;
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
  // A channel moving to another host is answered 503 before any work: the same request
  // (with the same key) goes again after Retry-After, for up to half a minute.
  const until = Date.now() + 30000;
  let response, data;
  for (;;) {
    try { response = await send(); } catch (e) { response = await send(); }
    const text = await response.text();
    data = null;
    try { data = text ? JSON.parse(text) : null; } catch (e) { data = { error: text }; }
    const wait = 1000 * Math.min(5, Math.max(0.1, Number(response.headers.get('Retry-After')) || 1));
    if (response.status !== 503 || !data || data.retry !== true || Date.now() + wait > until) break;
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
  if (response.status === 401 && state.session) sessionEnded();
  if (!response.ok) throw new ApiError(response.status, data);
  return data;
}

function showError(error) {
  const box = $('error');
  if (!error) { box.hidden = true; box.textContent = ''; return; }
  box.hidden = false;
  box.textContent = String(error.message || error);
}

// What a refused operation was, and what usually makes the kernel refuse it.
const REFUSALS = {
  CreateSolidBox: ['The box', 'every size must be above 0'],
  CreateSolidCylinder: ['The cylinder', 'the radius and the height must be above 0'],
  CreateSolidSphere: ['The sphere', 'the radius must be above 0'],
  BeginSketch2dOnRefPlane: ['The sketch', 'its plane could not be used'],
  CreateRectangle2dBy2Points: ['The rectangle', 'its two corners must differ in both directions'],
  CreateCircle2dByCenterPoint: ['The circle', 'its radius must be above 0'],
  EndSketch: ['The sketch', 'its outline must be closed'],
  Extrude: ['The extrusion', 'the sketch must hold a closed outline and the distance must not be 0'],
  BlendEdges: ['The fillet', 'the edges must belong to the body, and the radius must be smaller than the faces next to them'],
  BooleanBodies: ['The boolean', 'the two bodies must be different and, to unite or intersect, overlap'],
  SaveFile: ['Saving', 'the file could not be written'],
  UndoRedo: ['Undo or redo', 'there is nothing more to undo or redo'],
};

// The kernel client's own reason when it gave one, else what usually causes the refusal.
function refusal(op, reason) {
  const [what, why] = REFUSALS[op] || [`The operation ${op}`, ''];
  if (reason) return `${what} was refused by the modeling kernel: ${reason}`;
  return `${what} was refused by the modeling kernel` + (why ? `: ${why}.` : '.');
}

// `later`: the view is left to a later call of the same action (one view per action).
async function call(op, args, { later = false } = {}) {
  const entry = await api('POST', `/api/channels/${state.channel}/calls/${op}`, later ? { args, view: false } : { args });
  if (!entry.ok) throw new Error(refusal(op, entry.reason));
  return entry;
}

// --- The view and the selection -------------------------------------------------------

const viewer = createViewer({ container: $('view'), status: $('view-status'), scaleBar: $('scale-bar') });
window.kqView = viewer.info;
document.querySelectorAll('#view-tools [data-view]').forEach((button) => {
  button.addEventListener('click', () => viewer.setView(button.dataset.view));
});

const form = (op) => document.querySelector(`form[data-op="${op}"]`);

// The fields of the operations that act on picked things follow the selection: the fillet
// takes the selected edges of one body, the boolean the first two selected bodies.
function fillFromSelection(items) {
  const fillet = form('fillet').elements, boolean = form('boolean').elements;
  const bodies = [...new Set(items.map((i) => i.body))];
  const edgeBody = (items.find((i) => i.kind === 'edge') || items[0] || {}).body || '';
  fillet.body.value = edgeBody;
  fillet.edges.value = items.filter((i) => i.kind === 'edge' && i.body === edgeBody).map((i) => i.index).join(',');
  boolean.target.value = bodies[0] || '';
  boolean.tool.value = bodies[1] || '';
  [fillet.body, fillet.edges, boolean.target, boolean.tool].forEach((f) => markField(f, null));
  $('selection-text').textContent = items.length ? 'Selected: ' + items.map(describe).join(', ') : 'Nothing selected';
  $('selection-clear').hidden = !items.length;
}
const selection = createSelection(viewer, { filter: () => $('pick-filter').value, onChange: fillFromSelection });
$('selection-clear').addEventListener('click', () => selection.clear());

// One view update per user action: views announced while an action runs, or in a quick
// burst (a collaborator's sketch and extrusion), are loaded once, the newest.
function viewAnnounced(version) {
  state.viewWanted = Math.max(state.viewWanted, version);
  clearTimeout(state.viewTimer);
  if (!state.busy) state.viewTimer = setTimeout(loadWantedView, 250);
}
function loadWantedView() {
  if (state.busy || state.viewWanted <= state.viewShown) return;
  const channel = state.channel, version = state.viewWanted;
  state.viewShown = version;
  // A slower load of an older view never replaces a newer one.
  viewer.load(channel, version, () => channel === state.channel && version === state.viewShown).catch(showError);
}

// --- Busy state and the banner ---------------------------------------------------------

// While a call runs, the actions that would change the model or the channel wait.
function updateControls() {
  const locked = state.busy || state.stopped || !state.ready;
  document.querySelectorAll('#operations button, #operations select, #operations input, #operations textarea')
    .forEach((e) => { e.disabled = locked; });
  $('channel').disabled = state.busy;
  $('leave').disabled = state.busy || state.stopped;
  document.body.classList.toggle('busy', state.busy);
  $('busy').hidden = !state.busy;
}

function setBusy(label) {
  state.busy = Boolean(label);
  if (label) $('busy').textContent = `Working: ${label}…`;
  updateControls();
  if (!label) viewAnnounced(-1);
}

function banner(kind, text, action, onAction) {
  clearTimeout(state.bannerTimer);
  const box = $('banner');
  box.hidden = !text;
  box.className = kind || '';
  $('banner-text').textContent = text || '';
  const button = $('banner-action');
  button.hidden = !action;
  button.textContent = action || '';
  button.onclick = onAction || null;
  if (kind === 'ok') state.bannerTimer = setTimeout(() => banner(null, null), 5000);
}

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

const seen = (entry) => document.querySelector(`#calls li[data-seq="${entry.seq}"]`);

async function loadHistory(channel) {
  const history = await api('GET', `/api/channels/${channel}/calls`);
  if (channel === state.channel) history.calls.forEach((entry) => { if (!seen(entry)) addCall(entry); });
}

async function openChannel(channel) {
  if (state.events) state.events.close();
  state.channel = channel;
  state.ready = false;
  state.stopped = false;
  state.dropped = false;
  state.viewWanted = -1;
  state.viewShown = -1;
  updateControls();
  banner(null, null);
  $('bodies').textContent = '';
  $('calls').textContent = '';
  viewer.clear();
  // The stream first, so that no call between the history and the stream is missed.
  const events = new EventSource(`/api/channels/${channel}/events`);
  state.events = events;
  const current = () => state.events === events && channel === state.channel;
  const opened = new Promise((resolve) => events.addEventListener('hello', (e) => {
    const hello = JSON.parse(e.data);
    viewAnnounced(hello.viewVersion);
    resolve();
  }, { once: true }));
  // The browser reconnects a dropped stream by itself; the page says so, and when the
  // stream is back it fetches what it missed.
  events.addEventListener('error', () => {
    if (!current()) return;
    if (events.readyState === EventSource.CLOSED) {
      banner('bad', 'Live updates have stopped: the host closed the connection. Reload the page to go on.', 'Reload', () => location.reload());
    } else if (!state.dropped) {
      state.dropped = true;
      banner('warn', 'The connection to the host dropped: live updates are paused while the page reconnects…');
    }
  });
  events.addEventListener('hello', (e) => {
    if (!current() || !state.dropped) return;
    state.dropped = false;
    // The stream may be back on another host, whose views are numbered afresh.
    state.viewWanted = -1;
    state.viewShown = -1;
    viewAnnounced(JSON.parse(e.data).viewVersion);
    loadHistory(channel).catch(showError);
    banner('ok', 'The connection is back: live updates go on.');
  });
  events.addEventListener('call', (e) => {
    const entry = JSON.parse(e.data);
    if (current() && !seen(entry)) addCall(entry);
  });
  events.addEventListener('view', (e) => { if (current()) viewAnnounced(JSON.parse(e.data).version); });
  access.watch(events);
  access.notice(null);
  await opened;
  // A viewer sees the model, the tree and the history, and no control that changes them;
  // starting the modeler is a change.
  state.viewOnly = access.roleOn(channel) === 'viewer';
  document.body.classList.toggle('view-only', state.viewOnly);
  $('view-only').hidden = !state.viewOnly;
  if (state.viewOnly && sketcher.state.active) sketcher.setActive(false);
  if (!state.viewOnly) await api('POST', `/api/channels/${channel}/start`);
  await access.showInvitations();
  await documents.attach(events);
  await tree.attach(events);
  await loadHistory(channel);
  state.ready = true;
  updateControls();
}

const access = accessPanel({ api, run: (fn) => run(fn), state });
const documents = documentsPanel({ api, run: (fn) => run(fn), channel: () => state.channel });
// The feature tree; a feature picked there selects its body in the view.
const tree = treePanel({
  api, run: (fn) => run(fn), channel: () => state.channel,
  select: (body) => selection.set([{ kind: 'body', body: String(body), index: null }]),
});

// --- The operations --------------------------------------------------------------------

const add = (a, b) => a.map((x, i) => x + b[i]);

// Each operation takes its form's checked values (see checks.js).
const operations = {
  async box(v) {
    const o = v.origin;
    await call('CreateSolidBox', { point: o, secondPoint: add(o, [v.sx, 0, 0]), thirdPoint: add(o, [0, v.sy, 0]), fourthPoint: add(o, [0, 0, v.sz]) });
  },
  async cylinder(v) {
    await call('CreateSolidCylinder', { point: v.origin, secondPoint: [0, 0, 1], value: v.r, secondValue: v.h });
  },
  async sphere(v) {
    await call('CreateSolidSphere', { point: v.origin, value: v.r });
  },
  async extrude(v, f) {
    const later = { later: true };
    const begin = await call('BeginSketch2dOnRefPlane', { plane: f.plane.value }, later);
    const sketch = begin.outputs.sketch;
    try {
      if (f.shape.value === 'rectangle') {
        await call('CreateRectangle2dBy2Points', { sketch, firstPoint: [...v.a, 0], secondPoint: [...v.b, 0] }, later);
      } else {
        await call('CreateCircle2dByCenterPoint', { sketch, center: [...v.a, 0], value: v.b }, later);
      }
      await call('EndSketch', { sketch, text: '' }, later);
    } catch (error) {
      await call('AbortSketch', { sketch }).catch(() => {});
      throw error;
    }
    const normal = { XY: [0, 0, 1], YZ: [1, 0, 0], ZX: [0, 1, 0] }[f.plane.value];
    await call('Extrude', { firstText: String(sketch), texts: [], point: normal.map((x) => x * v.depth), lastText: '' });
    // The new body takes the model's next number.
    state.lastNumber += 1;
  },
  async fillet(v) {
    await call('BlendEdges', { firstText: v.body, texts: v.edges, value: v.r, lastText: '' });
    state.lastNumber += 1;
  },
  async boolean(v, f) {
    if (v.target === v.tool) {
      markField(f.tool, 'Pick a second, different body');
      throw new FieldError([{ name: 'tool', label: 'tool body', message: 'Pick a second, different body' }]);
    }
    await call('BooleanBodies', { firstText: v.target, texts: [v.tool], firstInt: Number(f.kind.value), lastText: '' });
    state.lastNumber += 1;
  },
  async step(v) {
    const name = v.file;
    await call('SaveFile', { firstText: name });
    const link = $('download');
    link.href = `/api/channels/${state.channel}/files/${encodeURIComponent(name)}`;
    link.download = name;
    link.textContent = 'download ' + name;
    link.hidden = false;
  },
  async any(v, f) {
    let args;
    try { args = JSON.parse(f.args.value || '{}'); } catch (e) { throw new Error('The arguments are not valid JSON: ' + e.message); }
    await call(f.op.value, args);
  },
};

async function run(fn) {
  showError(null);
  try { await fn(); } catch (error) { showError(error); }
}

// A user's action on the model: the page's own checks first, then the calls with the page
// busy, the error (if any) next to the action, and one view update at the end.
async function act(label, fn, where) {
  if (state.busy) return;
  showError(null);
  if (where) clearForm(where);
  setBusy(label);
  try {
    await fn();
  } catch (error) {
    if (error instanceof FieldError) { /* each field shows its own message */ }
    else if (where) markAction(where, String(error.message || error));
    else showError(error);
  } finally {
    setBusy(null);
  }
}

document.querySelectorAll('form[data-op]').forEach((f) => {
  // A field's message goes as soon as the user changes the field.
  f.addEventListener('input', (event) => { if (event.target.dataset.check) markField(event.target, null); });
  f.addEventListener('submit', (event) => {
    event.preventDefault();
    let values;
    try { values = checkForm(f); } catch (error) { return; }
    act(f.querySelector('b') ? f.querySelector('b').textContent.toLowerCase() : f.dataset.op,
      () => operations[f.dataset.op](values, f.elements), f);
  });
});
// The circle takes a radius where the rectangle takes its second corner.
form('extrude').elements.shape.addEventListener('change', (event) => {
  const f = form('extrude').elements, circle = event.target.value === 'circle';
  form('extrude').querySelector('.shape-a').textContent = circle ? 'centre' : 'from';
  form('extrude').querySelector('.shape-b').textContent = circle ? 'radius' : 'to';
  f.b.dataset.label = circle ? 'radius' : 'second point';
  if (circle && f.b.value.includes(',')) f.b.value = '10';
  if (!circle && !f.b.value.includes(',')) f.b.value = '15,45';
  clearForm(form('extrude'));
});
$('op-undo').addEventListener('click', () => act('undo', () => call('UndoRedo', { firstInt: 0, firstText: '' })));
$('op-redo').addEventListener('click', () => act('redo', () => call('UndoRedo', { firstInt: 1, firstText: '' })));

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
  $('signout').hidden = false;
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
  state.sessionTimer = setInterval(async () => {
    try {
      state.session = await api('GET', '/api/session');
      fillChannels(state.session);
    } catch (e) { /* signed out: the page says so */ }
  }, 2000);
}

$('signin-form').addEventListener('submit', (event) => {
  event.preventDefault();
  run(async () => signedIn(await access.signIn()));
});
$('signup-button').addEventListener('click', () => run(async () => signedIn(await access.signUp())));
$('channel').addEventListener('change', () => run(() => openChannel(Number($('channel').value))));
$('leave').addEventListener('click', () => act('stopping', async () => {
  await api('POST', `/api/channels/${state.channel}/stop`);
  if (state.events) state.events.close();
  state.events = null;
  state.stopped = true;
  banner('warn', 'Modeling is stopped on this channel: its operations and live updates are off until you start again.',
    'Start again', () => run(() => openChannel(state.channel)));
}));
$('signout').addEventListener('click', () => run(async () => {
  await api('DELETE', '/api/session');
  location.reload();
}));

// The host no longer knows the session (it expired, or the host restarted with a new secret).
function sessionEnded() {
  if (state.ended) return;
  state.ended = true;
  clearInterval(state.sessionTimer);
  if (state.events) state.events.close();
  banner('bad', 'Your session has ended: sign in again to go on.', 'Sign in', () => location.reload());
}

// Sketches drawn in the view, extruded as one action.
const sketcher = createSketcher({
  viewer, form: $('sketch-form'), act, call, argumentsOf: checkForm,
  selectedFace: () => selection.items().find((i) => i.kind === 'face'),
});

updateControls();
api('GET', '/api/session').then(signedIn).catch(() => { /* not signed in yet */ });
window.kqPage = { state, viewer, selection, documents, access, tree, sketcher };
