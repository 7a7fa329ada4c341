// The page's own checks of an operation's fields, before anything is sent: each field that
// is wrong gets a message in plain words next to it.

// What a field's text must be, by the name in its data-check attribute: the value, or the
// message for the user.
const RULES = {
  number: (t) => (isNumber(t) ? Number(t) : { error: 'Enter a number' }),
  positive: (t) => (!isNumber(t) ? { error: 'Enter a number' } : Number(t) > 0 ? Number(t) : { error: 'Enter a number above 0' }),
  nonzero: (t) => (!isNumber(t) ? { error: 'Enter a number' } : Number(t) !== 0 ? Number(t) : { error: 'Enter a distance other than 0' }),
  point2: (t) => numbers(t, 2, 'Enter two numbers separated by a comma, like 0, 30'),
  point3: (t) => numbers(t, 3, 'Enter three numbers separated by commas, like 0, 0, 0'),
  body: (t) => (/^\s*\d+\s*$/.test(t) ? t.trim() : { error: t.trim() ? 'A body is given by its number' : 'Select a body in the view, or type its number' }),
  edges: (t) => {
    const list = t.split(',').map((s) => s.trim()).filter(Boolean);
    if (!list.length) return { error: 'Select one or more edges in the view' };
    if (list.some((s) => !/^\d+$/.test(s))) return { error: 'Edges are given by their numbers, like 0, 3' };
    return list;
  },
  file: (t) => (t.trim() ? t.trim() : { error: 'Enter a file name' }),
};

function isNumber(text) {
  return /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(text) && Number.isFinite(Number(text));
}

function numbers(text, n, message) {
  const parts = String(text).split(',');
  if (parts.length !== n || parts.some((p) => !isNumber(p))) return { error: message };
  return parts.map(Number);
}

export class FieldError extends Error {
  constructor(fields) {
    super(fields.map((f) => `${f.label}: ${f.message}`).join('; '));
    this.fields = fields;
  }
}

// The message element next to a field (after its unit), made when asked for.
function messageOf(field, make) {
  const next = field.nextElementSibling;
  const anchor = next && next.classList.contains('unit') ? next : field;
  const box = anchor.nextElementSibling;
  if (box && box.classList.contains('field-error')) return box;
  if (!make) return null;
  const made = document.createElement('span');
  made.className = 'field-error';
  made.setAttribute('role', 'alert');
  anchor.after(made);
  return made;
}

export function markField(field, message) {
  const box = messageOf(field, Boolean(message));
  if (message) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
  if (box) { box.hidden = !message; box.textContent = message || ''; }
}

export function clearForm(form) {
  form.querySelectorAll('[data-check]').forEach((f) => markField(f, null));
  markAction(form, null);
}

// The values of a form's checked fields by name; a FieldError, with every wrong field
// marked, when one is wrong. A field's rule may depend on the form (data-check-when).
export function checkForm(form) {
  clearForm(form);
  const values = {};
  const wrong = [];
  form.querySelectorAll('[data-check]').forEach((field) => {
    const rule = RULES[ruleOf(form, field)];
    const result = rule(field.value);
    if (result && result.error) {
      markField(field, result.error);
      wrong.push({ name: field.name, label: field.dataset.label || field.name, message: result.error });
    } else {
      values[field.name] = result;
    }
  });
  if (wrong.length) throw new FieldError(wrong);
  return values;
}

// A rule such as "shape=circle:positive,point2": the first rule whose condition holds.
function ruleOf(form, field) {
  const text = field.dataset.check;
  if (!text.includes('=')) return text;
  const [condition, rules] = text.split(':');
  const [name, value] = condition.split('=');
  const [yes, no] = rules.split(',');
  return form.elements[name].value === value ? yes : no;
}

// A refusal or failure of an action, shown next to the form's button.
export function markAction(form, message) {
  let box = form.querySelector('.action-error');
  if (!box && !message) return;
  if (!box) {
    box = document.createElement('div');
    box.className = 'action-error';
    box.setAttribute('role', 'alert');
    form.appendChild(box);
  }
  box.hidden = !message;
  box.textContent = message || '';
}

