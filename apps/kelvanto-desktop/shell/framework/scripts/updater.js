(function () {
  var bridge = window.__KELVANTO_BRIDGE__;
  if (!bridge) return;
  function Update(meta) {
    var downloaded = false;
    this.version = meta.version;
    this.body = meta.body;
    this.download = function () {
      return bridge.invoke('plugin:updater|download', { rid: meta.rid }).then(function () { downloaded = true; });
    };
    this.install = function () {
      if (!downloaded) return Promise.reject('the update has not been downloaded');
      return bridge.invoke('plugin:updater|install', { rid: meta.rid });
    };
    this.downloadAndInstall = function () { return bridge.invoke('plugin:updater|download_and_install', { rid: meta.rid }); };
    this.close = function () { return Promise.resolve(); };
  }
  Object.defineProperty(bridge, 'updater', { value: Object.freeze({
    check: function (options) {
      return bridge.invoke('plugin:updater|check', options || {}).then(function (meta) { return meta ? new Update(meta) : null; });
    }
  }), writable: false, enumerable: true });
})();
