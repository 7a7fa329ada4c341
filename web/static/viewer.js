// The page's 3D view: the channel's glTF (in metres) shown in millimetres, a camera whose
// clipping planes follow the model's size, fit-all and standard views, an axes triad, a
// grid and a scale bar that follow the part's size, and picking of bodies, faces and edges.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { ViewHelper } from 'three/addons/helpers/ViewHelper.js';

export const BACKGROUND = 0xe5e7eb;

// Where the camera looks from, for each standard view (Z is up).
export const DIRECTIONS = {
  front: [0, -1, 0],
  back: [0, 1, 0],
  right: [1, 0, 0],
  left: [-1, 0, 0],
  // Straight down, a hair off the axis so that the orbit keeps Y up on the screen.
  top: [0, -1e-4, 1],
  bottom: [0, -1e-4, -1],
  iso: [1, -1, 1],
};

// The axes triad's square in the view's lower right corner (the helper's size in pixels)
// and the distance of an axis end from its centre; which view each axis end stands for.
const TRIAD_SIZE = 128;
const TRIAD_REACH = TRIAD_SIZE / 4;
const TRIAD_ENDS = [
  ['right', [1, 0, 0]], ['left', [-1, 0, 0]], ['back', [0, 1, 0]],
  ['front', [0, -1, 0]], ['top', [0, 0, 1]], ['bottom', [0, 0, -1]],
];

// The 1, 2, 5 step at or above a length.
export function niceStep(length) {
  if (!(length > 0)) return 1;
  const power = 10 ** Math.floor(Math.log10(length));
  for (const m of [1, 2, 5, 10]) if (m * power >= length * (1 - 1e-9)) return m * power;
  return 10 * power;
}

// A length in millimetres as a person reads it.
export function formatMm(value) {
  const digits = value >= 100 ? 0 : value >= 1 ? 2 : 4;
  return `${Number(value.toFixed(digits))} mm`;
}

// The millimetres per unit of a loaded glTF scene: glTF's unit is the metre.
function millimetresPer(gltfScene) {
  return gltfScene.userData && gltfScene.userData.unit === 'mm' ? 1 : 1000;
}

// A grid on the XY plane: 40 steps each way about a point (in steps), every line drawn as
// one segment a step, so that lines running past the camera are clipped piece by piece; the
// axes darker, every fifth line a little darker.
const GRID_HALF = 20;
function makeGrid(step, [cx, cy]) {
  const positions = [], colours = [];
  const shade = (n) => (n === 0 ? [0.49, 0.52, 0.58] : n % 5 === 0 ? [0.62, 0.65, 0.69] : [0.72, 0.74, 0.78]);
  for (let i = -GRID_HALF; i <= GRID_HALF; i += 1) {
    for (let j = -GRID_HALF; j < GRID_HALF; j += 1) {
      // A piece of the line x = cx + i, and one of the line y = cy + i.
      positions.push((cx + i) * step, (cy + j) * step, 0, (cx + i) * step, (cy + j + 1) * step, 0);
      positions.push((cx + j) * step, (cy + i) * step, 0, (cx + j + 1) * step, (cy + i) * step, 0);
      colours.push(...shade(cx + i), ...shade(cx + i), ...shade(cy + i), ...shade(cy + i));
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.Float32BufferAttribute(colours, 3));
  const grid = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ vertexColors: true }));
  grid.name = 'grid';
  return grid;
}

export function createViewer({ container, status, scaleBar }) {
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.autoClear = false;
  container.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(BACKGROUND);
  const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 1000);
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
  // The highlights of the selection live beside the model, not in it, so picking skips them.
  const overlay = new THREE.Group();
  scene.add(overlay);
  const triad = new ViewHelper(camera, renderer.domElement);
  triad.setLabels('X', 'Y', 'Z');

  let grid = null;
  let gridStep = 0;
  let model = null;
  // The part's bounds in millimetres; a 100 mm cube about the origin before there is one.
  const bounds = new THREE.Box3(new THREE.Vector3(-50, -50, 0), new THREE.Vector3(50, 50, 100));
  const loader = new GLTFLoader();
  const info = { version: -1, meshes: 0, triangles: 0, loads: 0, normals: 0, size: [0, 0, 0], gridStep: 0, scale: '' };
  const listeners = [];

  function setGrid() {
    const size = bounds.getSize(new THREE.Vector3());
    const step = niceStep(Math.max(size.x, size.y, size.z, 1e-3) / 5);
    // Under the part, on lines of the grid's own.
    const centre = bounds.getCenter(new THREE.Vector3());
    const at = [Math.round(centre.x / step), Math.round(centre.y / step)];
    const key = [step, ...at].join();
    if (grid && grid.userData.key === key) return;
    if (grid) { scene.remove(grid); grid.geometry.dispose(); grid.material.dispose(); }
    gridStep = step;
    info.gridStep = step;
    grid = makeGrid(step, at);
    grid.userData.key = key;
    scene.add(grid);
  }

  function centreAndRadius() {
    const sphere = bounds.getBoundingSphere(new THREE.Sphere());
    return { centre: sphere.center, radius: Math.max(sphere.radius, 1e-3) };
  }

  // The clipping planes from the model's bounds and the camera's distance to them: the whole
  // part lies between them at any size and any zoom.
  function setPlanes() {
    const { centre, radius } = centreAndRadius();
    const distance = camera.position.distanceTo(centre);
    // The grid reaches past the part (20 steps each way); the planes take it in as well.
    const reach = Math.max(radius, gridStep * GRID_HALF * Math.SQRT2);
    camera.near = Math.max(distance - reach * 1.1, Math.max(distance, radius) * 1e-3);
    camera.far = (distance + reach) * 1.5;
    camera.updateProjectionMatrix();
    controls.minDistance = radius * 1e-3;
    controls.maxDistance = radius * 200;
  }

  // Looks at the part from a direction, far enough that all of it is on the screen.
  function fit(direction) {
    const { centre, radius } = centreAndRadius();
    const from = direction ? new THREE.Vector3(...direction) : camera.position.clone().sub(controls.target);
    if (from.lengthSq() === 0) from.set(...DIRECTIONS.iso);
    from.normalize();
    const vertical = THREE.MathUtils.degToRad(camera.fov) / 2;
    const horizontal = Math.atan(Math.tan(vertical) * camera.aspect);
    const distance = (radius * 1.15) / Math.sin(Math.min(vertical, horizontal));
    controls.target.copy(centre);
    camera.position.copy(centre).addScaledVector(from, distance);
    camera.lookAt(centre);
    setPlanes();
    controls.update();
  }

  // Whether every corner of the part is on the screen.
  function showsAll() {
    camera.updateMatrixWorld();
    for (let i = 0; i < 8; i += 1) {
      const p = new THREE.Vector3(i & 1 ? bounds.max.x : bounds.min.x, i & 2 ? bounds.max.y : bounds.min.y, i & 4 ? bounds.max.z : bounds.min.z).project(camera);
      if (Math.abs(p.x) > 1 || Math.abs(p.y) > 1 || p.z > 1) return false;
    }
    return true;
  }

  function updateScaleBar() {
    if (!scaleBar) return;
    const height = container.clientHeight || 1;
    const distance = camera.position.distanceTo(controls.target);
    const mmPerPixel = (2 * distance * Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2)) / height;
    const length = niceStep(mmPerPixel * 80);
    const text = formatMm(length);
    const width = Math.round(length / mmPerPixel);
    if (text !== info.scale || scaleBar.dataset.width !== String(width)) {
      info.scale = text;
      scaleBar.dataset.width = String(width);
      scaleBar.querySelector('.bar').style.width = width + 'px';
      scaleBar.querySelector('.label').textContent = `${text} · grid ${formatMm(gridStep)}`;
    }
  }

  function resize() {
    const w = container.clientWidth || 1, h = container.clientHeight || 1;
    renderer.setSize(w, h, false);
    renderer.domElement.style.width = w + 'px';
    renderer.domElement.style.height = h + 'px';
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    listeners.forEach((l) => l.resize && l.resize(w, h));
  }
  new ResizeObserver(resize).observe(container);
  resize();
  setGrid();
  fit(DIRECTIONS.iso);

  (function frame() {
    controls.update();
    setPlanes();
    updateScaleBar();
    renderer.clear();
    renderer.render(scene, camera);
    triad.render(renderer);
    requestAnimationFrame(frame);
  })();

  function show(gltfScene, version) {
    if (model) scene.remove(model);
    // The file is in metres; the page works in the model's millimetres.
    model = new THREE.Group();
    model.name = 'model';
    model.scale.setScalar(millimetresPer(gltfScene));
    model.add(gltfScene);
    scene.add(model);
    model.updateMatrixWorld(true);
    let meshes = 0, triangles = 0, normals = 0;
    model.traverse((o) => {
      if (o.isMesh) {
        meshes += 1;
        const g = o.geometry;
        triangles += (g.index ? g.index.count : g.attributes.position.count) / 3;
        if (g.attributes.normal) normals += 1;
      }
    });
    const box = new THREE.Box3().setFromObject(model);
    const before = centreAndRadius().radius;
    if (!box.isEmpty()) bounds.copy(box);
    const after = centreAndRadius().radius;
    const size = box.isEmpty() ? [0, 0, 0] : box.getSize(new THREE.Vector3()).toArray();
    Object.assign(info, { version, meshes, triangles, normals, size, loads: info.loads + 1 });
    setGrid();
    // The camera frames the model until the user turns it, and again (keeping the direction
    // the user chose) whenever the part would leave the screen or its size changes greatly.
    const resized = Math.max(after / before, before / after) > 4;
    if (!box.isEmpty() && (!userMoved || resized || !showsAll())) fit(userMoved ? null : DIRECTIONS.iso);
    const dims = size.map((v) => Number(v.toFixed(v >= 100 ? 0 : 3))).join(' × ');
    status.textContent = `view ${version}: ${meshes} ${meshes === 1 ? 'body' : 'bodies'}, ${triangles} triangles` +
      (box.isEmpty() ? '' : `, ${dims} mm`);
    listeners.forEach((l) => l.model && l.model(model));
  }

  async function load(channel, version, current) {
    const response = await fetch(`/api/channels/${channel}/view?v=${version}`, { credentials: 'same-origin' });
    if (response.status === 404) {
      status.textContent = 'the kernel client has written no view yet';
      return;
    }
    if (!response.ok) throw new Error(`the view could not be loaded (HTTP ${response.status})`);
    const buffer = await response.arrayBuffer();
    const gltf = await loader.parseAsync(buffer, '');
    if (!current || current()) show(gltf.scene, version);
  }

  function clear() {
    if (model) scene.remove(model);
    model = null;
    Object.assign(info, { version: -1, meshes: 0, triangles: 0, normals: 0, loads: 0, size: [0, 0, 0] });
    listeners.forEach((l) => l.model && l.model(null));
  }

  // --- Picking -------------------------------------------------------------------------
  // Each edge is one polyline of the body's line segments, in the body's edge order, so the
  // edge of a segment is the number of polylines before it; each face is a range of the
  // body's triangles (the mesh's faceTriangles).
  const ray = new THREE.Raycaster();
  const edgeOf = (line, at) => {
    const index = line.geometry.index;
    let edge = 0;
    for (let k = 2; k <= at; k += 2) if (index.getX(k) !== index.getX(k - 1)) edge += 1;
    return edge;
  };
  // The first segment (index position) of each edge of a body's line segments.
  const edgeStarts = (line) => {
    const index = line.geometry.index, starts = [0];
    for (let k = 2; k < index.count; k += 2) if (index.getX(k) !== index.getX(k - 1)) starts.push(k);
    starts.push(index.count);
    return starts;
  };
  // The first triangle of each face of a body's triangle mesh, and the end.
  const faceStarts = (mesh) => {
    const counts = (mesh.userData && mesh.userData.faceTriangles) || [];
    const starts = [0];
    for (const c of counts) starts.push(starts[starts.length - 1] + c);
    return starts;
  };
  const faceOf = (mesh, triangle) => {
    const starts = faceStarts(mesh);
    for (let f = 0; f + 1 < starts.length; f += 1) if (triangle < starts[f + 1]) return f;
    return null;
  };
  // A body's node carries its number in its extras (the loader's userData); a view
  // without them names the node after the body ("Body12", its primitives "Body12_1").
  const bodyOf = (o) => {
    for (; o && o !== model; o = o.parent) {
      if (o.userData && Number.isInteger(o.userData.body)) return String(o.userData.body);
      const m = /(\d+)$/.exec((o.name || '').replace(/_\d+$/, ''));
      if (m) return m[1];
    }
    return null;
  };
  // The body's node, and its triangle mesh and line segments.
  const partsOf = (body) => {
    if (!model) return null;
    let node = null;
    model.traverse((o) => { if (!node && o.userData && String(o.userData.body) === String(body)) node = o; });
    node = node || model.getObjectByName('Body' + body);
    if (!node) return null;
    let mesh = null, lines = null;
    node.traverse((o) => { if (o.isMesh && !mesh) mesh = o; if (o.isLineSegments && !lines) lines = o; });
    return { node, mesh, lines };
  };

  // The body, face and edge under a point of the view (in -1..1 coordinates).
  function pick(x, y) {
    if (!model) return null;
    const { radius } = centreAndRadius();
    ray.params.Line.threshold = Math.max(radius * 1e-5, camera.position.distanceTo(controls.target) / 400);
    ray.setFromCamera(new THREE.Vector2(x, y), camera);
    const hits = ray.intersectObject(model, true);
    if (!hits.length) return null;
    const slack = hits[0].distance * 0.01 + radius * 0.002;
    const line = hits.find((h) => h.object.isLineSegments && h.object.geometry.index && h.distance <= hits[0].distance + slack);
    const surface = hits.find((h) => h.object.isMesh && h.faceIndex !== undefined);
    const body = bodyOf((line || surface || hits[0]).object);
    const face = surface && bodyOf(surface.object) === body ? faceOf(surface.object, surface.faceIndex) : null;
    return { body, edge: line ? edgeOf(line.object, line.index) : null, face };
  }

  // The point on the page of a place in the model (millimetres), or null when off screen.
  function toScreen(point) {
    const p = point.clone().project(camera);
    if (Math.abs(p.x) > 1 || Math.abs(p.y) > 1 || p.z > 1) return null;
    const r = renderer.domElement.getBoundingClientRect();
    return { x: r.left + ((p.x + 1) / 2) * r.width, y: r.top + ((1 - p.y) / 2) * r.height, ndc: [p.x, p.y] };
  }

  // The view whose axis end of the triad lies under a point of the page, if any.
  function triadViewAt(clientX, clientY) {
    const r = renderer.domElement.getBoundingClientRect();
    const cx = r.right - TRIAD_SIZE / 2, cy = r.bottom - TRIAD_SIZE / 2;
    if (Math.abs(clientX - cx) > TRIAD_SIZE / 2 || Math.abs(clientY - cy) > TRIAD_SIZE / 2) return null;
    const turn = camera.quaternion.clone().invert();
    let best = null;
    for (const [name, axis] of TRIAD_ENDS) {
      const v = new THREE.Vector3(...axis).applyQuaternion(turn);
      const d = Math.hypot(cx + v.x * TRIAD_REACH - clientX, cy - v.y * TRIAD_REACH - clientY);
      if (d <= 14 && (!best || d - v.z * 4 < best.score)) best = { name, score: d - v.z * 4 };
    }
    return best ? best.name : '';
  }
  // A click on an axis end of the triad looks along that axis.
  let pressedAt = null;
  renderer.domElement.addEventListener('pointerdown', (e) => { pressedAt = [e.clientX, e.clientY]; });
  renderer.domElement.addEventListener('pointerup', (e) => {
    if (!pressedAt || Math.hypot(e.clientX - pressedAt[0], e.clientY - pressedAt[1]) > 5) return;
    const name = triadViewAt(e.clientX, e.clientY);
    if (name) setView(name);
  });

  function setView(name) {
    if (name !== 'fit') userMoved = true;
    // A name of a standard view, or the direction to look from.
    fit(name === 'fit' ? null : Array.isArray(name) ? name : DIRECTIONS[name]);
  }

  return {
    load, clear, info, setView, fit, triadViewAt, showsAll, pick, edgeOf, edgeStarts, faceStarts, partsOf, toScreen,
    canvas: renderer.domElement, camera, controls, overlay, renderer,
    model: () => model, bounds: () => bounds.clone(),
    listen: (l) => listeners.push(l),
  };
}
