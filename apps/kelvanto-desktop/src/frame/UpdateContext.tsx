// The desktop's update controller and its state, shared by the update button and Settings.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { UpdateController, type UpdateState } from '../native/update';
import { canInvoke } from '../platform/bridge';

export interface UpdateValue {
  controller: UpdateController;
  state: UpdateState;
}

const Context = createContext<UpdateValue | null>(null);

// One controller for the page's desktop: the frame is made anew for another account (a sign-in,
// or a restarted service that came back as another account) while the desktop's download or
// install goes on, and the new frame must show it and its end rather than offer a second one.
let pageController: { bridge: unknown; controller: UpdateController } | null = null;

function controllerOfPage(): UpdateController | null {
  if (!canInvoke()) return null;
  const bridge = window.__KELVANTO_BRIDGE__;
  if (pageController === null || pageController.bridge !== bridge) pageController = { bridge, controller: new UpdateController() };
  return pageController.controller;
}

// Updates exist only in the desktop: in a plain browser there is no controller.
export function UpdateProvider({ children }: { children: ReactNode }) {
  const [controller] = useState(controllerOfPage);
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
