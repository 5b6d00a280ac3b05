// The page bridge: window.__KELVANTO_BRIDGE__. The backend's prelude leaves its transport in
// window.__KELVANTO_IPC__ (a function (message) -> Promise resolving with JSON text or an
// ArrayBuffer, rejecting with JSON text); the bridge takes it and removes it from the page.
(function () {
  if (window.__KELVANTO_BRIDGE__) return;
  var ipc = window.__KELVANTO_IPC__;
  try { delete window.__KELVANTO_IPC__; } catch (e) { window.__KELVANTO_IPC__ = undefined; }
  if (typeof ipc !== 'function') return;
  // Large raw answers may come through the backend's page carrier instead, taken by id; a
  // byte argument may go through it the other way (put answers the region it went to, or null
  // when there is no region). The region holds one call's bytes at a time: free says whether it
  // can take them now, and else calls back once it may.
  var take = typeof ipc.take === 'function' ? ipc.take : null;
  var put = typeof ipc.put === 'function' ? ipc.put : null;
  var free = put && typeof ipc.free === 'function' ? ipc.free : null;
  var release = put && typeof ipc.release === 'function' ? ipc.release : null;
  // Calls held back, in the order they were made, while the first of them waits for the region.
  // A call with bytes never falls back to base64 because another call's bytes are in the region
  // (base64 is decoded on the program's main loop, and held several times over meanwhile): it
  // waits its turn, which comes as soon as the program has copied the other call's bytes out.
  // Later calls wait behind it, so calls reach the program in the order they were made.
  var queue = [];
  // Small byte members of a held call are copied when it is made, as base64 or the region would
  // have: the page may reuse its buffer meanwhile. Larger ones are read when the call leaves.
  var COPY_HELD = 1024 * 1024;

  function parse(text) {
    if (typeof text !== 'string') return text;
    try { return JSON.parse(text); } catch (e) { return text; }
  }

  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  // Sends the held calls in order until one must wait for the region.
  function next() {
    while (queue.length) {
      var call = queue[0];
      if (call.bin.length && free && !free(next)) return;
      queue.shift();
      send(call);
    }
  }

  // One member at most goes through the carrier's region (one call owns it at a time); any
  // further ones go as base64. The carrier refuses bytes larger than its region holds, the
  // limit of every call's bytes.
  // A call that fails before the program has it gives the region back: nothing else would, and
  // every later call would wait for it for good. A held member whose buffer the page let go of
  // meanwhile (detached: it reads as empty) refuses the call rather than send none of its bytes.
  function send(call) {
    var placed = null;
    try {
      if (call.bin.length) {
        call.message.bin = call.bin.map(function (b) {
          if (b.bytes.length !== b.length) throw 'the bytes of this call were let go before it could be sent';
          var region = !placed && put ? put(b.bytes) : null;
          if (region) { placed = region; return { key: b.key, region: region }; }
          return { key: b.key, data: toBase64(b.bytes) };
        });
      }
    } catch (e) {
      if (placed && release) release(placed.lease);
      call.reject(e);
      return;
    }
    try {
      call.resolve(ipc(call.message));
    } catch (e) {
      call.reject(e);
    }
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    var message = { cmd: cmd };
    var bin = [];
    if (args instanceof ArrayBuffer) message.raw = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else {
      // Typed arrays among an object's members cross as base64 text, which the native side
      // turns back into bytes, rather than as one JSON number per byte.
      var plain = args === undefined ? {} : args;
      if (plain && typeof plain === 'object' && !Array.isArray(plain) && !(plain instanceof ArrayBuffer)) {
        var rest = {};
        Object.keys(plain).forEach(function (key) {
          var v = plain[key];
          if (v instanceof ArrayBuffer) bin.push({ key: key, bytes: new Uint8Array(v), length: v.byteLength });
          else if (ArrayBuffer.isView(v)) bin.push({ key: key, bytes: new Uint8Array(v.buffer, v.byteOffset, v.byteLength), length: v.byteLength });
          else rest[key] = v;
        });
        if (bin.length) plain = rest;
      }
      message.args = JSON.stringify(plain);
    }
    var sent = new Promise(function (resolve, reject) {
      var call = { message: message, bin: bin, resolve: resolve, reject: reject };
      queue.push(call);
      if (queue.length === 1) next();
      if (queue.indexOf(call) >= 0) bin.forEach(function (b) { if (b.bytes.length <= COPY_HELD) b.bytes = b.bytes.slice(); });
    });
    return sent
      .then(function (answer) {
              // Raw bytes wait under a one-time id on the app scheme; every other answer is text.
              if (answer && typeof answer === 'object' && typeof answer.kelvantoRaw === 'string') {
                return fetch('kelvanto://localhost/__kelvanto_raw/' + answer.kelvantoRaw).then(function (r) {
                  if (!r.ok) throw 'the answer could not be read';
                  return r.arrayBuffer();
                });
              }
              if (answer && typeof answer === 'object' && typeof answer.kelvantoStream === 'string') {
                if (!take) throw 'the answer could not be read';
                return take(answer.kelvantoStream);
              }
              return answer instanceof ArrayBuffer ? answer : parse(answer);
            },
            function (error) { throw parse(typeof error === 'object' && error && 'message' in error ? error.message : error); });
  }

  var listeners = new Map();
  var nextId = 1;
  function listen(event, handler) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event: event }).then(function () {
      return function unlisten() {
        var set = listeners.get(event);
        if (set) set.delete(id);
      };
    });
  }
  function once(event, handler) {
    var stop = null;
    var fired = false;
    return listen(event, function (e) {
      if (fired) return;
      fired = true;
      if (stop) stop();
      handler(e);
    }).then(function (unlisten) { stop = unlisten; if (fired) unlisten(); return unlisten; });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function emit(event, payload) { dispatch(event, payload); return Promise.resolve(); }

  function command(module, name) {
    return function (args) { return invoke('plugin:' + module + '|' + name, args); };
  }

  var bridge = {
    invoke: invoke,
    core: { invoke: invoke, isKelvanto: function () { return true; } },
    event: { listen: listen, once: once, emit: emit, emitTo: function (_target, event, payload) { return emit(event, payload); },
             __dispatch: dispatch },
    app: { getVersion: command('app', 'version'), getName: command('app', 'name'), getIdentifier: command('app', 'identifier') },
    window: { show: command('window', 'show'), hide: command('window', 'hide'), setFocus: command('window', 'set_focus'),
              unminimize: command('window', 'unminimize') },
    path: {}, image: {}, menu: {}, tray: {}, webview: {}, webviewWindow: {}, dpi: {}, mocks: {}
  };
  Object.freeze(bridge.core);
  Object.freeze(bridge.event);
  Object.defineProperty(window, '__KELVANTO_BRIDGE__', { value: bridge, writable: false, configurable: false });
})();
