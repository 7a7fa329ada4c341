// The page's documents: the channel owner's list (new, open, rename, copy, delete, bring a
// deleted one back), the open document's history with "bring back" for any earlier state,
// and the "restoring" notice while a kernel client gets the document back.
const $ = (id) => document.getElementById(id);

export function documentsPanel({ api, run, channel }) {
  let events = null;
  let restores = 0;
  const when = (t) => new Date(t * 1000).toLocaleString();

  function item(text, buttons) {
    const li = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = text;
    li.appendChild(label);
    for (const [title, action] of buttons) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = title;
      b.className = 'changes';
      b.addEventListener('click', () => run(action));
      li.appendChild(b);
    }
    return li;
  }

  const base = () => `/api/channels/${channel()}/documents`;

  async function refresh() {
    const listed = await api('GET', base());
    const deleted = await api('GET', base() + '?deleted=1');
    const list = $('doc-list');
    list.textContent = '';
    for (const d of listed.documents) {
      const open = d.id === listed.open;
      const li = item(`${d.name} · ${d.changes} changes · ${when(d.changed)}`, [
        ...(open ? [] : [['Open', async () => { await api('POST', `${base()}/${d.id}/open`); await refresh(); }]]),
        ['Rename', async () => {
          const name = window.prompt('New name', d.name);
          if (name) { await api('POST', `${base()}/${d.id}/rename`, { name }); await refresh(); }
        }],
        ['Copy', async () => { await api('POST', `${base()}/${d.id}/copy`); await refresh(); }],
        ['Delete', async () => { await api('POST', `${base()}/${d.id}/delete`); await refresh(); }],
      ]);
      li.dataset.document = d.id;
      if (open) li.className = 'open';
      list.appendChild(li);
    }
    const gone = $('doc-deleted');
    gone.textContent = '';
    for (const d of deleted.documents) {
      gone.appendChild(item(`${d.name} · deleted ${when(d.deleted)}`, [
        ['Bring back', async () => { await api('POST', `${base()}/${d.id}/undelete`); await refresh(); }],
      ]));
    }
    await history(listed.open);
  }

  // The list is replaced at once when the new one has come, so it is never empty between.
  async function history(document) {
    const list = $('history');
    if (!document) { list.textContent = ''; list.dataset.document = ''; return; }
    const { changes } = await api('GET', `${base()}/${document}/history`);
    const start = item('0 · the new document', [['Bring back', () => bringBack(document, 0)]]);
    start.dataset.change = 0;
    const items = [start];
    for (const c of changes) {
      const what = c.operation === 'BringBack' ? `brought back the state after change ${c.arguments.change}` : c.operation;
      const li = item(`${c.seq} · ${c.user}: ${what} · ${when(c.time)}`, [['Bring back', () => bringBack(document, c.seq)]]);
      li.dataset.change = c.seq;
      items.push(li);
    }
    list.replaceChildren(...items.reverse());
    list.dataset.document = document;
  }

  async function bringBack(document, change) {
    await api('POST', `${base()}/${document}/bring-back`, { change });
    await refresh();
  }

  function restoring(data) {
    const box = $('restoring');
    box.hidden = false;
    box.textContent = data.total > 10 ? `restoring the document: ${data.done} of ${data.total} changes` : 'restoring the document';
  }

  // The channel's events: a change or a restore updates the lists.
  function attach(source) {
    events = source;
    let pending = null;
    const later = () => { clearTimeout(pending); pending = setTimeout(() => run(refresh), 150); };
    source.addEventListener('restoring', (e) => restoring(JSON.parse(e.data)));
    source.addEventListener('restored', () => { restores += 1; $('restoring').hidden = true; later(); });
    source.addEventListener('opened', later);
    source.addEventListener('call', (e) => { if (JSON.parse(e.data).change) later(); });
    return refresh();
  }

  $('doc-new').addEventListener('click', () => run(async () => {
    const name = $('doc-name').value.trim() || 'Part';
    await api('POST', base(), { name });
    $('doc-name').value = '';
    await refresh();
  }));

  return { attach, refresh, events: () => events, restores: () => restores };
}
