// Whether the studio has work in hand: actions the user started that have not answered yet
// (saves, uploads, submissions). The view adds its running tasks and tells the frame.
import { createContext, useContext, useEffect, useRef, useState } from 'react';

export interface StudioBusy {
  // Marks one action as started; the answer ends it (once, however often it is called).
  begin(): () => void;
}

export class BusyCounter implements StudioBusy {
  private count = 0;

  constructor(private readonly changed: (busy: boolean) => void) {}

  begin(): () => void {
    this.count += 1;
    if (this.count === 1) this.changed(true);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.count -= 1;
      if (this.count === 0) this.changed(false);
    };
  }
}

const idle: StudioBusy = { begin: () => () => undefined };

export const StudioBusyContext = createContext<StudioBusy>(idle);

export function useStudioBusy(): StudioBusy {
  return useContext(StudioBusyContext);
}

// A form's own busy flag counted as work in hand while it is set.
export function useReportBusy(busy: boolean): void {
  const studio = useStudioBusy();
  useEffect(() => (busy ? studio.begin() : undefined), [busy, studio]);
}

// The items an action is on its way for: a second click on the same item is not a second request
// (whose refusal, the first having acted, would read as the first one failing). `has` disables
// its buttons.
export function useInFlight(): { has(id: string): boolean; run(id: string, work: () => Promise<void>): Promise<void> } {
  const now = useRef(new Set<string>());
  const [shown, setShown] = useState<ReadonlySet<string>>(new Set());
  const run = async (id: string, work: () => Promise<void>) => {
    if (now.current.has(id)) return;
    now.current.add(id);
    setShown(new Set(now.current));
    try {
      await work();
    } finally {
      now.current.delete(id);
      setShown(new Set(now.current));
    }
  };
  return { has: (id) => shown.has(id), run };
}
