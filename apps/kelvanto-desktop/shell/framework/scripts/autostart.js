(function () {
  var bridge = window.__KELVANTO_BRIDGE__;
  if (!bridge) return;
  Object.defineProperty(bridge, 'autostart', { value: Object.freeze({
    enable: function () { return bridge.invoke('plugin:autostart|enable', {}); },
    disable: function () { return bridge.invoke('plugin:autostart|disable', {}); },
    isEnabled: function () { return bridge.invoke('plugin:autostart|is_enabled', {}); }
  }), writable: false, enumerable: true });
})();
