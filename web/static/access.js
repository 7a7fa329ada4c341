// Signing up and in, the user's sessions, and sharing the own channel: invitations
// as viewer or editor, a role changed, a collaborator removed. When the host ends a stream
// because the session ended or access was taken away, the page says so at once.
const $ = (id) => document.getElementById(id);

export function accessPanel({ api, run, state }) {
  function notice(text) {
    const box = $('access-notice');
    box.hidden = !text;
    box.textContent = text || '';
  }

  const credentials = () => ({ name: $('signin-name').value, password: $('signin-password').value });
  const signIn = () => api('POST', '/api/session', credentials());
  const signUp = () => api('POST', '/api/accounts', credentials());

  function roleOn(channel) {
    const found = state.session && state.session.channels.find((c) => c.channel === channel);
    return found ? found.role : null;
  }

  async function showInvitations() {
    const list = $('invitations');
    const own = state.session && state.channel === state.session.userId;
    $('invite-form').hidden = !own;
    list.textContent = '';
    if (!own) return;
    const { invitations } = await api('GET', `/api/channels/${state.channel}/invitations`);
    for (const invitation of invitations) {
      const li = document.createElement('li');
      li.dataset.name = invitation.name;
      li.append(invitation.name + ' ');
      const role = document.createElement('select');
      for (const r of ['viewer', 'editor']) role.add(new Option(r, r, false, r === invitation.role));
      role.addEventListener('change', () => run(async () => {
        await api('POST', `/api/channels/${state.channel}/invitations`, { name: invitation.name, role: role.value });
        await showInvitations();
      }));
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'remove';
      remove.textContent = 'Remove';
      remove.addEventListener('click', () => run(async () => {
        await api('POST', `/api/channels/${state.channel}/invitations/remove`, { name: invitation.name });
        await showInvitations();
      }));
      li.append(role, ' ', remove);
      list.appendChild(li);
    }
  }

  async function showSessions() {
    const { sessions } = await api('GET', '/api/sessions');
    const list = $('sessions');
    list.textContent = '';
    for (const s of sessions) {
      const li = document.createElement('li');
      li.textContent = `${s.current ? 'this one' : s.agent.slice(0, 40) || 'a session'}, from ${s.address}, since ${new Date(s.created * 1000).toLocaleString()} `;
      if (!s.current) {
        const end = document.createElement('button');
        end.type = 'button';
        end.textContent = 'End';
        end.addEventListener('click', () => run(async () => { await api('DELETE', `/api/sessions/${s.id}`); await showSessions(); }));
        li.appendChild(end);
      }
      list.appendChild(li);
    }
  }

  // The host closes a stream with `ended` when the session ended or access was taken away.
  function watch(events) {
    events.addEventListener('ended', (e) => {
      events.close();
      notice(JSON.parse(e.data).reason);
    });
  }

  $('invite-form').addEventListener('submit', (event) => {
    event.preventDefault();
    run(async () => {
      if (state.channel !== state.session.userId) throw new Error('only the channel\'s owner invites: switch to your own channel');
      await api('POST', `/api/channels/${state.channel}/invitations`, { name: $('invite-name').value, role: $('invite-role').value });
      $('invite-name').value = '';
      await showInvitations();
    });
  });
  $('my-sessions').addEventListener('toggle', () => { if ($('my-sessions').open) run(showSessions); });

  return { signIn, signUp, roleOn, showInvitations, watch, notice };
}
