import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { PageEvents, type PageEventMap, type PageEventName } from './pageEvents';

const Context = createContext<PageEvents | null>(null);

export function PageEventsProvider({ events, children }: { events: PageEvents; children: ReactNode }) {
  return <Context.Provider value={events}>{children}</Context.Provider>;
}

export function usePageEvents(): PageEvents {
  const events = useContext(Context);
  if (!events) throw new Error('usePageEvents needs a PageEventsProvider');
  return events;
}

// Listens while the calling component lives; the latest handler is always the one called.
export function usePageEvent<K extends PageEventName>(name: K, handler: (detail: PageEventMap[K]) => void): void {
  const events = usePageEvents();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => events.on(name, (detail) => latest.current(detail)), [events, name]);
}

// A number that grows each time "kelvanto:account-changed" is heard: an account-dependent view
// lists it among its loads' inputs, so a sign-in, sign-out or policy change reloads its data
// without dropping what the user has in hand.
export function useAccountReload(): number {
  const [generation, setGeneration] = useState(0);
  usePageEvent('kelvanto:account-changed', () => setGeneration((g) => g + 1));
  return generation;
}
