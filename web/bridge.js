// The page's end of the container's bridge to the plug-in's scriptable object. Every
// operation is a promise: the plug-in lives in another process. A page function handed to
// the plug-in (as a property value or an argument) stays callable by it until it lets go;
// the plug-in's calls to it run here and their result goes back.
//
// The bridge opens for this page alone: its first message carries the one-use ticket that
// the printed address held in its fragment (which the browser sends to no server), and the
// container answers with a session key that this tab keeps for its reloads. The browser
// gives both to this origin (scheme, host and port) only; other local users' servers on
// this machine never see them.

const TICKET = 'zv-bridge-ticket';
const SESSION = 'zv-bridge-session';

// Moves the ticket from the address into the tab's storage (out of the history), where it
// waits until it is traded. A new address wins over a key kept from an earlier run.
function takeTicket() {
  const ticket = new URLSearchParams(location.hash.slice(1)).get('ticket');
  if (ticket === null) return;
  sessionStorage.setItem(TICKET, ticket);
  sessionStorage.removeItem(SESSION);
  history.replaceState(null, '', location.pathname + location.search);
}

export class PluginBridge extends EventTarget {
  constructor(url) {
    super();
    this.url = url;
    takeTicket();
    this.nextId = 1;
    this.pending = new Map();     // request id -> {resolve, reject}
    this.functions = new Map();   // function id -> page function
    this.functionIds = new Map(); // page function -> id (one id per function)
    this.nextFunctionId = 1;
    this.socket = null;
  }

  // Resolves with the container's hello (plug-in name, deployment) once connected.
  open() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url);
      this.socket = socket;
      let settled = false;
      socket.addEventListener('open', () => {
        const ticket = sessionStorage.getItem(TICKET);
        socket.send(JSON.stringify(ticket ? { op: 'hello', ticket }
                                          : { op: 'hello', session: sessionStorage.getItem(SESSION) || '' }));
      });
      socket.addEventListener('message', (event) => {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch {
          return;
        }
        if (message.op === 'session') {
          sessionStorage.setItem(SESSION, message.key);
          sessionStorage.removeItem(TICKET);
        } else if (message.op === 'hello') {
          settled = true;
          resolve(message);
        } else if (message.op === 'refused') {
          settled = true;
          reject(Object.assign(new Error(message.reason), { refused: true, why: message.why }));
        } else {
          this.handle(message);
        }
      });
      socket.addEventListener('close', () => {
        for (const { reject: fail } of this.pending.values()) fail(new Error('The host went away.'));
        this.pending.clear();
        if (!settled) reject(new Error('The host could not be reached.'));
        this.dispatchEvent(new Event('closed'));
      });
    });
  }

  get(name, target = 0) { return this.request({ op: 'get', target, name }); }
  set(name, value, target = 0) { return this.request({ op: 'set', target, name, value: this.toWire(value) }); }
  has(name, target = 0) { return this.request({ op: 'has', target, name }); }
  hasMethod(name, target = 0) { return this.request({ op: 'hasMethod', target, name }); }
  enumerate(target = 0) { return this.request({ op: 'enumerate', target }); }
  invoke(name, args = [], target = 0) {
    return this.request({ op: 'invoke', target, name, args: args.map((arg) => this.toWire(arg)) });
  }

  request(message) {
    return new Promise((resolve, reject) => {
      if (!this.socket || this.socket.readyState !== WebSocket.OPEN) {
        reject(new Error('The host went away.'));
        return;
      }
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, ...message }));
    });
  }

  handle(message) {
    if (message.reply !== undefined) {
      const waiting = this.pending.get(message.reply);
      if (!waiting) return;
      this.pending.delete(message.reply);
      if (message.ok) {
        waiting.resolve(this.fromWire(message.value));
      } else {
        waiting.reject(Object.assign(new Error(message.exception || 'The host refused.'),
                                     { exception: message.exception || '' }));
      }
    } else if (message.op === 'call') {
      const fn = this.functions.get(message.function);
      let reply;
      try {
        if (!fn) throw new Error('gone');
        const value = fn(...message.args.map((arg) => this.fromWire(arg)));
        reply = { reply: message.id, ok: true, value: this.toWire(value) };
      } catch {
        reply = { reply: message.id, ok: false };
      }
      this.socket.send(JSON.stringify(reply));
    } else if (message.op === 'release') {
      const fn = this.functions.get(message.function);
      this.functions.delete(message.function);
      if (fn) this.functionIds.delete(fn);
    }
  }

  toWire(value) {
    // A function that answers later (a promise) answers nothing now.
    if (value === undefined || typeof value?.then === 'function') return { $void: true };
    if (typeof value === 'function') {
      let id = this.functionIds.get(value);
      if (id === undefined) {
        id = this.nextFunctionId++;
        this.functionIds.set(value, id);
        this.functions.set(id, value);
      }
      return { $function: id };
    }
    // Plain values cross as they are; other objects have no form on the other side.
    if (value !== null && typeof value === 'object') return null;
    return value;
  }

  fromWire(value) {
    if (value && typeof value === 'object') {
      if (value.$void) return undefined;
      if (value.$function !== undefined) return this.functions.get(value.$function) || null;
      if (value.$object !== undefined) return { pluginObject: value.$object };
    }
    return value;
  }
}
