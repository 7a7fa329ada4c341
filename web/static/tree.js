// The feature tree of the open document, as the host derives it from the stored history:
// each body with the features that made it, in order, then the components with their
// placements, the same for everyone on the channel and after a reload. A click on a
// feature selects its body in the view; "Roll back" brings back the state after that
// feature, and "Roll forward" the state before the last roll-back.
const $ = (id) => document.getElementById(id);

export function treePanel({ api, run, channel, select }) {
  let shown = null; // the tree on the page
  let documentId = null;
  let loads = 0;
  const base = () => `/api/channels/${channel()}/documents`;

  function button(title, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = title;
    b.className = 'changes';
    b.addEventListener('click', (event) => { event.stopPropagation(); run(action); });
    return b;
  }

  function featureItem(f) {
    const li = document.createElement('li');
    li.className = 'feature';
    li.dataset.change = f.change;
    li.dataset.kind = f.kind;
    const label = document.createElement('span');
    label.className = 'feature-name';
    label.textContent = f.name;
    label.title = `change ${f.change} · ${f.operation} by ${f.user} · entity ${f.number}`;
    li.append(label);
    // The state after a sketch's beginning has it open, which cannot be brought back.
    if (f.kind !== 'sketch') li.append(button('Roll back', () => bringBack(f.change)));
    li.addEventListener('click', () => {
      document.querySelectorAll('#tree .feature.picked').forEach((e) => e.classList.remove('picked'));
      li.classList.add('picked');
      if (f.body) select(f.body);
    });
    return li;
  }

  // A body or a component ("kind"), its title and its features in order.
  function groupItem(kind, number, name, features) {
    const li = document.createElement('li');
    li.className = kind;
    li.dataset[kind] = number;
    const title = document.createElement('span');
    title.className = 'body-name';
    title.textContent = `${name} (${kind} ${number})`;
    const list = document.createElement('ol');
    features.forEach((f) => list.appendChild(featureItem(f)));
    li.append(title, list);
    return li;
  }

  function draw(tree) {
    const list = $('tree');
    list.textContent = '';
    for (const body of tree.bodies) list.appendChild(groupItem('body', body.body, body.name, body.features));
    // Components (inserted documents or files) with their placements, after the bodies.
    for (const c of tree.components || []) list.appendChild(groupItem('component', c.component, c.name, c.features));
    if (!tree.bodies.length && !(tree.components || []).length) list.textContent = 'No bodies yet.';
    const forward = $('tree-forward');
    forward.hidden = tree.forward === null;
    forward.onclick = () => run(() => bringBack(tree.forward));
    $('bodies').textContent = tree.bodies.length
      ? 'Bodies: ' + tree.bodies.map((b) => `${b.body} (${b.name})`).join(', ') : '';
  }

  async function refresh() {
    const listed = await api('GET', base());
    documentId = listed.open;
    if (!documentId) { shown = null; $('tree').textContent = ''; return; }
    shown = await api('GET', `${base()}/${documentId}/tree`);
    loads += 1;
    draw(shown);
  }

  async function bringBack(change) {
    await api('POST', `${base()}/${documentId}/bring-back`, { change });
    await refresh();
  }

  // A recorded change, a restore or another open document redraws the tree.
  function attach(source) {
    let pending = null;
    const later = () => { clearTimeout(pending); pending = setTimeout(() => run(refresh), 150); };
    source.addEventListener('restored', later);
    source.addEventListener('opened', later);
    source.addEventListener('call', (e) => { if (JSON.parse(e.data).change) later(); });
    return refresh();
  }

  return { attach, refresh, tree: () => shown, loads: () => loads };
}
