// How views tell each other that something changed. The names are the page's own event names;
// they travel through this store, handed down by the frame, instead of the window, so only the
// frame's own parts hear them and every listener goes away with its view.

export type AccountChange = 'identity' | 'policy' | 'password-changed' | 'password-unconfirmed';

// A canvas project saved somewhere (null: the service restarted, so any list may be stale).
export interface CanvasChange {
  id: string;
  revision: number;
  requestId: string;
}

export interface PageEventMap {
  'kelvanto:account-changed': AccountChange;
  'kelvanto:check-account-policy': undefined;
  'kelvanto:automations-changed': undefined;
  'kelvanto:personas-changed': undefined;
  'kelvanto:memory-changed': undefined;
  'kelvanto:roots-changed': string;
  'kelvanto:voice-input-changed': unknown;
  'kelvanto:marketing-reminders': undefined;
  'kelvanto:canvas-changed': CanvasChange | null;
  // Media Studio has work in hand (running tasks or an action awaiting its answer).
  'kelvanto:media-studio-busy': boolean;
  'kelvanto:inbox-unlock': undefined;
  // A notice for the frame on screen, from work that outlived the frame it began in (another
  // account's frame, unmounted since); shown as it is given.
  'kelvanto:notice': string;
  'kelvanto-open-artifact': unknown;
}

export type PageEventName = keyof PageEventMap;
type Listener<K extends PageEventName> = (detail: PageEventMap[K]) => void;

export class PageEvents {
  private readonly listeners = new Map<PageEventName, Set<Listener<never>>>();

  on<K extends PageEventName>(name: K, listener: Listener<K>): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    const entry = listener as Listener<never>;
    set.add(entry);
    return () => set.delete(entry);
  }

  // Listeners added or removed while an event is delivered take effect from the next one.
  emit<K extends PageEventName>(name: K, ...detail: PageEventMap[K] extends undefined ? [] : [PageEventMap[K]]): void {
    const set = this.listeners.get(name);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        (listener as Listener<K>)(detail[0] as PageEventMap[K]);
      } catch (error) {
        // One failing listener must not keep the others from hearing the event.
        console.error(error);
      }
    }
  }
}
