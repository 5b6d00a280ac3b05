// The desktop's update controller and its state, shared by the update button and Settings.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { UpdateController, type UpdateState } from '../native/update';
import { canInvoke } from '../platform/bridge';

export interface UpdateValue {
  controller: UpdateController;
  state: UpdateState;
}

const Context = createContext<UpdateValue | null>(null);

// Updates exist only in the desktop: in a plain browser there is no controller.
export function UpdateProvider({ children }: { children: ReactNode }) {
  const [controller] = useState(() => (canInvoke() ? new UpdateController() : null));
  const [state, setState] = useState<UpdateState | null>(() => controller?.current ?? null);

  useEffect(() => {
    if (!controller) return;
    const unsubscribe = controller.subscribe(setState);
    const stop = controller.startSchedule();
    return () => {
      unsubscribe();
      stop();
    };
  }, [controller]);

  return <Context.Provider value={controller && state ? { controller, state } : null}>{children}</Context.Provider>;
}

export function useUpdate(): UpdateValue | null {
  return useContext(Context);
}
