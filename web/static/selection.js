// Selection in the view: what lies under the pointer is highlighted, a click selects it
// (shift+click adds or removes), and the selection is highlighted until it changes. A
// selected item is an edge, a face or a whole body of the view's model.
import * as THREE from 'three';
import { LineSegments2 } from 'three/addons/lines/LineSegments2.js';
import { LineSegmentsGeometry } from 'three/addons/lines/LineSegmentsGeometry.js';
import { LineMaterial } from 'three/addons/lines/LineMaterial.js';

const HOVER = 0x2563eb;
const SELECTED = 0xf97316;
// A pointer that moves less than this between press and release clicks; more is an orbit.
const CLICK_SLOP = 5;

export const sameItem = (a, b) => a && b && a.kind === b.kind && a.body === b.body && a.index === b.index;

export function describe(item) {
  return item.kind === 'body' ? `body ${item.body}` : `${item.kind} ${item.index} of body ${item.body}`;
}

// The item a pick stands for under a filter: 'any' takes an edge, else a face, else the body.
export function itemOf(picked, filter) {
  if (!picked || !picked.body) return null;
  const edge = picked.edge !== null && picked.edge !== undefined;
  const face = picked.face !== null && picked.face !== undefined;
  if ((filter === 'edge' || filter === 'any') && edge) return { kind: 'edge', body: picked.body, index: picked.edge };
  if ((filter === 'face' || filter === 'any') && face) return { kind: 'face', body: picked.body, index: picked.face };
  if (filter === 'body' || filter === 'any') return { kind: 'body', body: picked.body, index: null };
  return null;
}

// The selection after a click on an item (or on nothing): a plain click replaces it, a
// shift+click adds the item or takes it out again.
export function clicked(selection, item, shift) {
  if (!shift) return item ? [item] : [];
  if (!item) return selection;
  return selection.some((s) => sameItem(s, item)) ? selection.filter((s) => !sameItem(s, item)) : [...selection, item];
}

// What a body's view looks like, so that a new view tells whether the body changed: its
// triangle and segment counts and its bounds.
function signatureOf(parts) {
  if (!parts) return null;
  const count = (o) => (o && o.geometry.index ? o.geometry.index.count : 0);
  const box = new THREE.Box3().setFromObject(parts.node);
  return [count(parts.mesh), count(parts.lines), ...box.min.toArray(), ...box.max.toArray()].map((v) => v.toPrecision(6)).join();
}

export function createSelection(viewer, { filter, onChange }) {
  let items = [];
  // The signature of each selected item's body when it was selected.
  let signatures = new Map();
  let hover = null;
  const hoverGroup = new THREE.Group();
  const selectedGroup = new THREE.Group();
  viewer.overlay.add(hoverGroup, selectedGroup);
  const lineMaterials = [];

  function lineMaterial(color, width) {
    const m = new LineMaterial({ color, linewidth: width, depthTest: false, transparent: true });
    const c = viewer.canvas;
    m.resolution.set(c.clientWidth || c.width, c.clientHeight || c.height);
    lineMaterials.push(m);
    return m;
  }

  // The highlight of one item, placed where its body is in the scene.
  function highlight(item, color) {
    const parts = viewer.partsOf(item.body);
    if (!parts) return null;
    let object = null;
    if (item.kind === 'edge' && parts.lines) {
      const starts = viewer.edgeStarts(parts.lines);
      if (item.index + 1 >= starts.length) return null;
      const index = parts.lines.geometry.index, position = parts.lines.geometry.attributes.position;
      const points = [];
      for (let k = starts[item.index]; k < starts[item.index + 1]; k += 1) {
        points.push(position.getX(index.getX(k)), position.getY(index.getX(k)), position.getZ(index.getX(k)));
      }
      const geometry = new LineSegmentsGeometry().setPositions(points);
      object = new LineSegments2(geometry, lineMaterial(color, color === SELECTED ? 4 : 3));
      object.matrix.copy(parts.lines.matrixWorld);
      object.renderOrder = 2;
    } else if (parts.mesh) {
      const source = parts.mesh.geometry;
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', source.attributes.position);
      if (source.attributes.normal) geometry.setAttribute('normal', source.attributes.normal);
      if (item.kind === 'face') {
        const starts = viewer.faceStarts(parts.mesh);
        if (item.index + 1 >= starts.length) return null;
        const all = source.index.array;
        geometry.setIndex(new THREE.BufferAttribute(all.slice(starts[item.index] * 3, starts[item.index + 1] * 3), 1));
      } else {
        geometry.setIndex(source.index);
      }
      const material = new THREE.MeshBasicMaterial({
        color, transparent: true, opacity: color === SELECTED ? 0.55 : 0.35, depthWrite: false,
        polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -2, side: THREE.DoubleSide,
      });
      object = new THREE.Mesh(geometry, material);
      object.matrix.copy(parts.mesh.matrixWorld);
      object.renderOrder = 1;
    }
    if (object) {
      object.matrixAutoUpdate = false;
      object.userData.item = item;
    }
    return object;
  }

  function empty(group) {
    for (const o of [...group.children]) {
      group.remove(o);
      if (o.isLineSegments2) { o.geometry.dispose(); o.material.dispose(); }
      else if (o.isMesh) { o.material.dispose(); }
    }
  }

  function redraw() {
    empty(selectedGroup);
    empty(hoverGroup);
    lineMaterials.length = 0;
    for (const item of items) {
      const o = highlight(item, SELECTED);
      if (o) selectedGroup.add(o);
    }
    if (hover && !items.some((s) => sameItem(s, hover))) {
      const o = highlight(hover, HOVER);
      if (o) hoverGroup.add(o);
    }
  }

  function set(next) {
    const changed = next.length !== items.length || next.some((n, i) => !sameItem(n, items[i]));
    items = next;
    signatures = new Map(items.map((i) => [i.body, signatures.get(i.body) || signatureOf(viewer.partsOf(i.body))]));
    redraw();
    if (changed) onChange(items);
  }

  const ndc = (event) => {
    const r = viewer.canvas.getBoundingClientRect();
    return [((event.clientX - r.left) / r.width) * 2 - 1, -((event.clientY - r.top) / r.height) * 2 + 1];
  };
  const under = (event) => itemOf(viewer.pick(...ndc(event)), filter());

  let pressed = null;
  let pending = null;
  viewer.canvas.addEventListener('pointerdown', (event) => { pressed = { x: event.clientX, y: event.clientY }; });
  viewer.canvas.addEventListener('pointerup', (event) => {
    if (!pressed || event.button !== 0) return;
    const moved = Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y);
    pressed = null;
    // The axes triad's corner is no part of the model.
    if (moved > CLICK_SLOP || viewer.triadViewAt(event.clientX, event.clientY) !== null) return;
    set(clicked(items, under(event), event.shiftKey));
  });
  viewer.canvas.addEventListener('pointermove', (event) => {
    if (event.buttons) return;
    pending = event;
    requestAnimationFrame(() => {
      if (!pending) return;
      const next = under(pending);
      pending = null;
      if (!sameItem(next, hover) && (next || hover)) {
        hover = next;
        viewer.canvas.style.cursor = next ? 'pointer' : '';
        redraw();
      }
    });
  });
  viewer.canvas.addEventListener('pointerleave', () => { pending = null; if (hover) { hover = null; redraw(); } });

  viewer.listen({
    // A new view: items of bodies that are gone or changed leave the selection.
    model() {
      hover = null;
      set(items.filter((item) => signatureOf(viewer.partsOf(item.body)) === signatures.get(item.body)));
    },
    resize(w, h) { lineMaterials.forEach((m) => m.resolution.set(w, h)); },
  });

  return {
    items: () => items,
    set,
    clear: () => set([]),
    hover: () => hover,
    highlighted: () => ({ selected: selectedGroup.children.length, hover: hoverGroup.children.length }),
  };
}
