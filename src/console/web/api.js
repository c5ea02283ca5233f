// The operator API as the operations page calls it: JSON both ways, the console's session
// cookie standing for the operator (a POST from the page carries its own Origin).

/// The server answered with an error; text is its own explanation, body the whole answer.
export class ApiError extends Error {
  constructor(status, text, body) {
    super(text);
    this.status = status;
    this.body = body;
  }
}

/// The server did not answer at all.
export class ServerGone extends Error {}

/// The answer's body, and the answer itself for its headers.
async function fetchJson(path, init) {
  let answer;
  try {
    answer = await fetch(path, { cache: 'no-store', ...init });
  } catch {
    throw new ServerGone('サーバに接続できません');
  }
  let body = null;
  try {
    body = await answer.json();
  } catch {
    body = null;
  }
  // The session has ended (a new token, or a restart): the page itself asks for the token.
  if (answer.status === 401) location.reload();
  if (!answer.ok) {
    const text = body && typeof body.error === 'string' ? body.error : `HTTP ${answer.status}`;
    throw new ApiError(answer.status, text, body);
  }
  return { body, answer };
}

export async function apiGet(path) { return (await fetchJson(path, { method: 'GET' })).body; }

/// A slice of a list: { items, total }, total from the answer's X-Total-Count.
export async function apiGetSlice(path) {
  const { body, answer } = await fetchJson(path, { method: 'GET' });
  const total = Number(answer.headers.get('X-Total-Count'));
  return { items: Array.isArray(body) ? body : [], total: Number.isFinite(total) ? total : 0 };
}

export async function apiPost(path, body) {
  const init = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  return (await fetchJson(path, init)).body;
}
