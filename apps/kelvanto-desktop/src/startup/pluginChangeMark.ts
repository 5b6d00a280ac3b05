// A community plugin change stops the service until it ends, with no time limit. The page's own
// record of it is lost with the page, so a page reloaded meanwhile (its Reload button, a web
// process brought back) would only say that the program starts: the change's start is kept for
// the page's session too, until it ends here or the service answers a reloaded page again (the
// service is back only once the change has ended).
const KEY = 'kelvanto:plugin-change';

// Said wherever a change has the service stopped: the start-up screen and the Plugins tab.
export const PLUGIN_CHANGE_ON_ITS_WAY =
  'A plugin change is on its way. The service of {product} is stopped until it ends, with no time limit; Quit {product} in the tray menu ends the change.';

// Whether this page itself started the change it marked (and so knows when it ends).
let own = false;

function storage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

export function markPluginChange(on: boolean): void {
  own = on;
  try {
    if (on) storage()?.setItem(KEY, String(Date.now()));
    else storage()?.removeItem(KEY);
  } catch {
    // Storage refused: a reload then only says that the program starts.
  }
}

// True while a change a previous page of this session started may still be on its way.
export function pluginChangeMarked(): boolean {
  try {
    return storage()?.getItem(KEY) != null;
  } catch {
    return false;
  }
}

// The service answered: a change an earlier page started has ended.
export function serviceAnswered(): void {
  if (!own) markPluginChange(false);
}
