// Sketches drawn with the mouse: on a reference plane or a selected planar face, lines,
// rectangles, circles and arcs placed by clicks that snap to existing points and to a grid,
// their numbers typed exactly in the list of elements, then extruded by a typed distance or
// by dragging the handle. "Extrude" sends the drawing as the kernel's sketch operations
// (BeginSketch2dOnRefPlane or BeginSketch2dOnPlanarFace, one Create…2d per element,
// EndSketch, Extrude) as one action, whose calls ask the host for one view at its end.
import * as THREE from 'three';
import { niceStep } from './viewer.js';

// Each reference plane's axes in space (its u axis as the kernel has it) and the standard
// view that looks at it.
export const PLANES = {
  XY: { origin: [0, 0, 0], u: [1, 0, 0], v: [0, 1, 0], n: [0, 0, 1], view: 'top' },
  YZ: { origin: [0, 0, 0], u: [0, 1, 0], v: [0, 0, 1], n: [1, 0, 0], view: 'right' },
  ZX: { origin: [0, 0, 0], u: [0, 0, 1], v: [1, 0, 0], n: [0, 1, 0], view: 'front' },
};

// The sketch frame of a selected face: the view gives each planar face of a body that the
// kernel sketches on its frame (origin, u, v, normal n in mm) and its face number, in the
// mesh's extras beside the triangles of each face. Null for any other face.
export function faceFrame(viewer, item) {
  if (!item || item.kind !== 'face') return null;
  const parts = viewer.partsOf(item.body);
  const faces = parts && parts.mesh && parts.mesh.userData && parts.mesh.userData.sketchFaces;
  const f = faces && faces[item.index];
  if (!f) return null;
  // Looking at the face from outside; a face looked at from straight above or below keeps
  // a hair off the axis, as the top view does.
  const view = Math.abs(f.n[2]) > 0.999 ? [0, -1e-4, Math.sign(f.n[2])] : f.n;
  return { origin: f.origin, u: f.u, v: f.v, n: f.n, view, body: item.body, face: f.face };
}
// Clicks each tool takes, and the numbers each element keeps (typed in its row).
const CLICKS = { line: 2, rectangle: 2, circle: 2, arc: 3 };
const FIELDS = {
  line: ['x1', 'y1', 'x2', 'y2'], rectangle: ['x1', 'y1', 'x2', 'y2'],
  circle: ['cx', 'cy', 'r'], arc: ['cx', 'cy', 'r', 'start', 'end'],
};
const SNAP_PIXELS = 10;
const NO_FACE = 'Select a planar face first (Pick: faces): the faces of boxes, the ends of cylinders and of extrusions take a sketch.';
const round = (x) => Math.round(x * 1e6) / 1e6;

// The element that a tool's clicks (points of the plane) make.
export function elementOf(tool, [a, b, c]) {
  if (tool === 'line' || tool === 'rectangle') return { tool, x1: a[0], y1: a[1], x2: b[0], y2: b[1] };
  const r = round(Math.hypot(b[0] - a[0], b[1] - a[1]));
  if (tool === 'circle') return { tool, cx: a[0], cy: a[1], r };
  const angle = (p) => round((Math.atan2(p[1] - a[1], p[0] - a[0]) * 180) / Math.PI);
  return { tool, cx: a[0], cy: a[1], r, start: angle(b), end: angle(c || b) };
}

// Points of an element's outline in the plane (for the preview), and its points to snap to.
function outline(e) {
  if (e.tool === 'line') return [[e.x1, e.y1], [e.x2, e.y2]];
  if (e.tool === 'rectangle') return [[e.x1, e.y1], [e.x2, e.y1], [e.x2, e.y2], [e.x1, e.y2], [e.x1, e.y1]];
  let from = 0, to = 360;
  if (e.tool === 'arc') { from = e.start; to = e.end > e.start ? e.end : e.end + 360; }
  const points = [];
  for (let k = 0; k <= 64; k += 1) {
    const t = ((from + ((to - from) * k) / 64) * Math.PI) / 180;
    points.push([e.cx + e.r * Math.cos(t), e.cy + e.r * Math.sin(t)]);
  }
  return points;
}
export function keyPoints(e) {
  if (e.tool === 'circle') return [[e.cx, e.cy]];
  if (e.tool === 'arc') {
    const at = (d) => [round(e.cx + e.r * Math.cos((d * Math.PI) / 180)), round(e.cy + e.r * Math.sin((d * Math.PI) / 180))];
    return [[e.cx, e.cy], at(e.start), at(e.end)];
  }
  return outline(e).slice(0, e.tool === 'line' ? 2 : 4);
}

// What is wrong with an element, in plain words (null: nothing).
export function problemOf(e) {
  if (FIELDS[e.tool].some((k) => !Number.isFinite(e[k]))) return 'Enter a number in every field';
  if (e.tool === 'line' && e.x1 === e.x2 && e.y1 === e.y2) return 'A line needs two different ends';
  if (e.tool === 'rectangle' && (e.x1 === e.x2 || e.y1 === e.y2)) return 'A rectangle needs corners that differ in both directions';
  if ((e.tool === 'circle' || e.tool === 'arc') && !(e.r > 0)) return 'The radius must be above 0';
  if (e.tool === 'arc' && e.start === e.end) return 'An arc needs different start and end angles';
  return null;
}

// The kernel operation and arguments that draw an element into a sketch.
export function operationOf(e, sketch) {
  if (e.tool === 'line') return ['CreateLine2d', { sketch, firstPoint: [e.x1, e.y1, 0], secondPoint: [e.x2, e.y2, 0] }];
  if (e.tool === 'rectangle') return ['CreateRectangle2dBy2Points', { sketch, firstPoint: [e.x1, e.y1, 0], secondPoint: [e.x2, e.y2, 0] }];
  if (e.tool === 'circle') return ['CreateCircle2dByCenterPoint', { sketch, center: [e.cx, e.cy, 0], value: e.r }];
  const rad = (d) => (d * Math.PI) / 180;
  return ['CreateArc2dByCenterPoint', { sketch, center: [e.cx, e.cy, 0], a: e.r, b: rad(e.start), c: rad(e.end), flag: false }];
}

export function createSketcher({ viewer, form, act, call, argumentsOf, selectedFace }) {
  const f = form.elements;
  const state = { active: false, plane: 'XY', frame: null, tool: 'rectangle', clicks: [], elements: [], hover: null, distance: 10 };
  const group = new THREE.Group();
  group.name = 'sketch';
  viewer.overlay.add(group);
  const planeOf = () => (state.plane === 'face' ? state.frame : PLANES[state.plane]);
  const vec = (a) => new THREE.Vector3(...a);
  const toSpace = ([x, y], lift = 0) => {
    const p = planeOf();
    return vec(p.origin).add(vec(p.u).multiplyScalar(x)).add(vec(p.v).multiplyScalar(y)).add(vec(p.n).multiplyScalar(lift));
  };
  const snapStep = () => niceStep((viewer.info.gridStep || 10) / 4);

  // The point of the plane under the pointer: an existing point within a few pixels, else
  // the nearest grid point.
  function pointAt(event) {
    const r = viewer.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((event.clientX - r.left) / r.width) * 2 - 1, -((event.clientY - r.top) / r.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, viewer.camera);
    const p = planeOf();
    const hit = ray.ray.intersectPlane(new THREE.Plane(vec(p.n), -vec(p.n).dot(vec(p.origin))), new THREE.Vector3());
    if (!hit) return null;
    hit.sub(vec(p.origin));
    const known = [...state.elements.flatMap(keyPoints), ...state.clicks];
    for (const q of known) {
      const s = viewer.toScreen(toSpace(q));
      if (s && Math.hypot(s.x - event.clientX, s.y - event.clientY) <= SNAP_PIXELS) return [q[0], q[1]];
    }
    const step = snapStep();
    return [round(Math.round(hit.dot(vec(p.u)) / step) * step), round(Math.round(hit.dot(vec(p.v)) / step) * step)];
  }

  function lineOf(points, colour, lift) {
    const geometry = new THREE.BufferGeometry().setFromPoints(points.map((q) => toSpace(q, lift)));
    return new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: colour, depthTest: false }));
  }
  // The profile's middle and the handle that drags the extrusion's distance.
  const handle = new THREE.Mesh(new THREE.SphereGeometry(1, 16, 12), new THREE.MeshBasicMaterial({ color: 0xf97316, depthTest: false }));
  handle.renderOrder = 10;
  function middle() {
    const points = state.elements.flatMap(keyPoints).filter((q) => Number.isFinite(q[0]) && Number.isFinite(q[1]));
    if (!points.length) return null;
    return [points.reduce((s, q) => s + q[0], 0) / points.length, points.reduce((s, q) => s + q[1], 0) / points.length];
  }

  function redraw() {
    group.clear();
    if (!state.active) return;
    const lift = Math.max(viewer.info.gridStep || 1, 1) * 1e-3;
    for (const e of state.elements) {
      // An element with a field being typed (not a number yet) is drawn once it is one.
      if (FIELDS[e.tool].every((k) => Number.isFinite(e[k]))) group.add(lineOf(outline(e), problemOf(e) ? 0xdc2626 : 0x1d4ed8, lift));
    }
    if (state.clicks.length && state.hover) {
      const preview = elementOf(state.tool, [...state.clicks, state.hover, state.hover].slice(0, 3));
      group.add(lineOf(outline(preview), 0x60a5fa, lift));
    }
    const m = middle();
    if (m) {
      const d = Number(f.distance.value);
      handle.position.copy(toSpace(m, Number.isFinite(d) ? d : 0));
      handle.scale.setScalar(snapStep() * 0.6);
      group.add(handle);
      const stem = new THREE.BufferGeometry().setFromPoints([toSpace(m), toSpace(m, Number.isFinite(d) ? d : 0)]);
      group.add(new THREE.Line(stem, new THREE.LineBasicMaterial({ color: 0xf97316, depthTest: false })));
    }
  }

  // The list of elements, each with its numbers to type.
  function list() {
    const box = form.querySelector('.sketch-elements');
    box.textContent = '';
    state.elements.forEach((e, i) => {
      const row = document.createElement('div');
      row.className = 'sketch-element';
      row.dataset.index = i;
      const name = document.createElement('b');
      name.textContent = e.tool;
      row.appendChild(name);
      for (const k of FIELDS[e.tool]) {
        const label = document.createElement('label');
        const input = document.createElement('input');
        input.name = `e${i}-${k}`;
        input.dataset.key = k;
        input.size = 5;
        input.inputMode = 'decimal';
        input.value = String(e[k]);
        input.addEventListener('input', () => {
          const v = input.value.trim() === '' ? NaN : Number(input.value);
          e[k] = v;
          problem.textContent = problemOf(e) || '';
          redraw();
        });
        label.append(`${k} `, input);
        row.appendChild(label);
      }
      const unit = document.createElement('span');
      unit.className = 'unit';
      unit.textContent = e.tool === 'arc' ? 'mm, degrees' : 'mm';
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = 'Remove';
      remove.addEventListener('click', () => { state.elements.splice(i, 1); list(); redraw(); });
      const problem = document.createElement('span');
      problem.className = 'field-error';
      problem.textContent = problemOf(e) || '';
      row.append(unit, remove, problem);
      box.appendChild(row);
    });
    form.querySelector('.sketch-hint').textContent = !state.active ? ''
      : `Click in the view to place the ${state.tool}'s ${state.tool === 'arc' ? 'centre, start and end' : state.tool === 'circle' ? 'centre and a point on it' : 'two points'}; points snap to the grid (${snapStep()} mm) and to points drawn. Esc cancels the one being drawn.`;
  }

  const planeName = () => (state.plane === 'face' && state.frame ? `face ${state.frame.face} of body ${state.frame.body}` : state.plane);

  function setActive(on) {
    if (on && state.plane === 'face') {
      // The face is taken when the sketch starts; the selection may change afterwards.
      const frame = faceFrame(viewer, selectedFace());
      if (!frame) {
        form.querySelector('.sketch-hint').textContent = NO_FACE;
        return;
      }
      state.frame = frame;
    }
    state.active = on;
    state.clicks = [];
    form.classList.toggle('sketching', on);
    f.start.textContent = on ? 'Cancel sketch' : 'Sketch';
    viewer.controls.enableRotate = !on;
    // The view's own hint says what a click does now.
    const hint = document.getElementById('view-hint');
    if (hint) {
      if (on && !hint.dataset.usual) hint.dataset.usual = hint.textContent;
      hint.textContent = on ? `Sketching on ${planeName()}: clicks place points (they snap); wheel to zoom, right-drag to pan.` : hint.dataset.usual || hint.textContent;
    }
    if (on) viewer.setView(planeOf().view);
    else state.elements = [];
    form.querySelector('.sketch-on').textContent = on ? `on ${planeName()}` : '';
    list();
    redraw();
  }

  // While sketching, left clicks in the view place points (the selection and the orbit do
  // not see them); the wheel and right-drag still zoom and pan.
  let dragging = null;
  const container = viewer.canvas.parentElement;
  container.addEventListener('pointerdown', (event) => {
    if (!state.active || event.button !== 0) return;
    event.stopPropagation();
    const s = viewer.toScreen(handle.position);
    if (handle.parent && s && Math.hypot(s.x - event.clientX, s.y - event.clientY) <= 12) {
      dragging = { y: event.clientY, x: event.clientX, distance: Number(f.distance.value) || 0 };
      return;
    }
    const at = pointAt(event);
    if (!at) return;
    state.clicks.push(at);
    if (state.clicks.length >= CLICKS[state.tool]) {
      state.elements.push(elementOf(state.tool, state.clicks));
      // Lines go on from the end of the one before.
      state.clicks = state.tool === 'line' ? [at] : [];
      list();
    }
    redraw();
  }, true);
  container.addEventListener('pointermove', (event) => {
    if (!state.active) return;
    if (dragging) {
      // The handle moves along the plane's normal as the pointer does on the screen.
      const m = middle();
      const a = viewer.toScreen(toSpace(m, 0)), b = viewer.toScreen(toSpace(m, snapStep()));
      if (a && b) {
        const dx = b.x - a.x, dy = b.y - a.y, len = Math.hypot(dx, dy) || 1;
        const moved = ((event.clientX - dragging.x) * dx + (event.clientY - dragging.y) * dy) / len;
        const d = Math.round(dragging.distance / snapStep() + moved / len) * snapStep();
        f.distance.value = String(round(d));
      }
      redraw();
      return;
    }
    state.hover = pointAt(event);
    if (state.clicks.length) redraw();
  }, true);
  const stopDrag = (event) => { if (state.active && event.button === 0) event.stopPropagation(); dragging = null; };
  container.addEventListener('pointerup', stopDrag, true);
  container.addEventListener('click', (event) => { if (state.active) event.stopPropagation(); }, true);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && state.active) { state.clicks = []; redraw(); }
  });

  form.querySelectorAll('[data-tool]').forEach((b) => b.addEventListener('click', () => {
    state.tool = b.dataset.tool;
    state.clicks = [];
    form.querySelectorAll('[data-tool]').forEach((o) => o.classList.toggle('on', o === b));
    list();
    redraw();
  }));
  f.start.addEventListener('click', () => setActive(!state.active));
  // Another plane takes the elements drawn so far, in its own axes (a face: the one
  // selected now).
  f.plane.addEventListener('change', () => {
    if (state.active && f.plane.value === 'face' && !faceFrame(viewer, selectedFace())) {
      // No face to go to: the sketch stays where it is.
      f.plane.value = state.plane;
      form.querySelector('.sketch-hint').textContent = NO_FACE;
      return;
    }
    state.plane = f.plane.value;
    if (state.active) setActive(true);
  });
  f.distance.addEventListener('input', redraw);
  viewer.listen({ model: () => redraw() });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    let values;
    try { values = argumentsOf(form); } catch (error) { return; }
    const wrong = state.elements.find(problemOf);
    if (!state.active || !state.elements.length || wrong) {
      const box = form.querySelector('.sketch-hint');
      box.textContent = wrong ? `Mend the ${wrong.tool}: ${problemOf(wrong)}` : 'Draw a closed outline first: a rectangle, a circle, or lines and arcs that meet end to end.';
      return;
    }
    const elements = state.elements.map((e) => ({ ...e }));
    const plane = state.plane, p = planeOf();
    // Every call but the last asks the host to leave the view to the end of the action.
    const later = { later: true };
    act('sketch extruded', async () => {
      const begin = plane === 'face'
        ? await call('BeginSketch2dOnPlanarFace', { firstText: String(p.body), secondText: String(p.face) }, later)
        : await call('BeginSketch2dOnRefPlane', { plane }, later);
      const sketch = begin.outputs.sketch;
      try {
        for (const e of elements) {
          const [op, args] = operationOf(e, sketch);
          await call(op, args, later);
        }
        await call('EndSketch', { sketch, text: '' }, later);
      } catch (error) {
        await call('AbortSketch', { sketch }).catch(() => {});
        throw error;
      }
      await call('Extrude', { firstText: String(sketch), texts: [], point: p.n.map((x) => x * values.distance), lastText: (f.name.value || '').trim() });
      setActive(false);
    }, form);
  });

  list();
  return { state, setActive, redraw, snapStep, handle: () => (handle.parent ? handle.position.clone() : null), toSpace };
}
