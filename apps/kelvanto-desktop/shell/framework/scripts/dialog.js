(function () {
  var bridge = window.__KELVANTO_BRIDGE__;
  if (!bridge) return;
  function message(text, options, kind, buttons) {
    var o = typeof options === 'string' ? { title: options } : (options || {});
    return bridge.invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind || kind, buttons: buttons });
  }
  Object.defineProperty(bridge, 'dialog', { value: Object.freeze({
    ask: function (text, options) { return message(text, options, 'info', 'YesNo').then(function (a) { return a === true || a === 'Yes'; }); },
    confirm: function (text, options) { return message(text, options, 'info', 'OkCancel').then(function (a) { return a === true || a === 'Ok'; }); },
    message: function (text, options) { return message(text, options, 'info', 'Ok'); },
    open: function (options) { return bridge.invoke('plugin:dialog|open', { options: Object.freeze(Object.assign({}, options || {})) }); },
    save: function (options) { return bridge.invoke('plugin:dialog|save', { options: Object.freeze(Object.assign({}, options || {})) }); }
  }), writable: false, enumerable: true });
  // Native dialogs for the page's alert and confirm; the answer reaches the page as a promise.
  window.alert = function (text) { return message(text, {}, 'info', 'Ok'); };
  window.confirm = function (text) { return message(text, {}, 'info', 'OkCancel').then(function (a) { return a === true || a === 'Ok'; }); };
})();
