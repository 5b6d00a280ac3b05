// The community plugin change on its way, and how the last one ended: the program's state, not
// the Plugins tab's. The desktop changes one plugin at a time and its change goes on whatever the
// page shows, so leaving the tab (or Settings) and coming back finds the change still running,
// offers no second one meanwhile, and shows the first one's outcome when it ends. An outcome
// stays until a view that showed it is left, as a card's notice does.
import { useEffect, useSyncExternalStore } from 'react';
import { manageCommunityPlugin } from '../../native/plugins';
import { markPluginChange } from '../../startup/pluginChangeMark';
import { reloadUntil } from './manageApi';
import { getPlugins, type PluginEntry } from './settingsApi';

export interface PluginChangeAsked { action: 'add' | 'remove'; packageName: string; name: string }
// `failure`: null after a change that was made, else its own text ('' when it gave none).
// `plugins`: the list read once the restarted service showed the change, or null when it did not
// (yet) show it.
export interface PluginChangeEnd extends PluginChangeAsked { id: number; failure: string | null; plugins: PluginEntry[] | null }
// `seen`: the lists the view that asked showed then. The service is stopped while the change
// runs, so they are not read meanwhile: a view shown anew shows these, and reads them when it ends.
export interface PluginChangeSeen { installed: PluginEntry[]; market: PluginEntry[] | null }
export interface PluginChangeRunning extends PluginChangeAsked { seen: PluginChangeSeen }
export interface PluginChangeState { running: PluginChangeRunning | null; last: PluginChangeEnd | null }

let state: PluginChangeState = { running: null, last: null };
let ends = 0;
let views = 0;
const watchers = new Set<() => void>();

function set(next: PluginChangeState) {
  state = next;
  watchers.forEach((watch) => watch());
}

const subscribe = (watch: () => void) => {
  watchers.add(watch);
  return () => watchers.delete(watch);
};

export function usePluginChange(): PluginChangeState {
  useEffect(() => {
    views++;
    return () => {
      views--;
      // Looked at once the views being shown again (a view shown anew at once) are there.
      setTimeout(() => {
        if (views === 0 && state.last && !state.running) set({ running: null, last: null });
      }, 0);
    };
  }, []);
  return useSyncExternalStore(subscribe, () => state);
}

// Starts a change unless one is on its way (false then). The service restarts after a change,
// so the list is read until it shows the change before the change counts as ended.
export function startPluginChange(asked: PluginChangeAsked, seen: PluginChangeSeen): boolean {
  if (state.running) return false;
  set({ running: { ...asked, seen }, last: state.last });
  markPluginChange(true);
  void (async () => {
    let failure: string | null = '';
    let plugins: PluginEntry[] | null = null;
    try {
      failure = await manageCommunityPlugin(asked.action, asked.packageName);
      if (failure === null) {
        const settled = (list: PluginEntry[]) => list.some((p) => p.name === asked.name) === (asked.action === 'add');
        const next = await reloadUntil(() => getPlugins(), settled);
        plugins = next !== null && settled(next) ? next : null;
      }
    } finally {
      markPluginChange(false);
      set({ running: null, last: { ...asked, id: ++ends, failure, plugins } });
    }
  })();
  return true;
}
