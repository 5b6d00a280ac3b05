// The page's shell: booting, the failure screen, sign-in, then the application frame.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { accountKey, getAccountStatus, getHealth, login, type AccountStatus } from '../api/endpoints';
import { setIdentity } from '../api/client';
import { carriedText } from '../api/errors';
import { useLocale } from '../i18n/LocaleContext';
import { inDesktop, invokeDesktop, recordStartupEvent } from '../platform/bridge';
import { initialStartupBrand, type StartupBrand } from '../startup/brand';
import { reconcileStartupBrand, shownBrand, syncDesktopBrand } from '../startup/brandSync';
import { endedService, PREPARING_CODE, resolveFailure, serviceState, UNRESPONSIVE_DETAIL, type StartupFailure } from '../startup/failure';
import { afterFirstPaint, afterNextPaint } from '../startup/firstPaint';
import { pause } from '../startup/pause';
import { serviceAnswered } from '../startup/pluginChangeMark';
import { restartThenWait } from '../startup/retry';
import { onServiceUnreachable, watchRecovery, watchService } from '../startup/serviceWatch';
import { EXIT_CHECK_MS, StartupFailedError, waitForService, type HealthAnswer } from '../startup/waitForService';
import { storeCompanyTheme } from '../theme/theme';
import { Frame } from '../frame/Frame';
import { PageEvents } from '../frame/pageEvents';
import { PageEventsProvider } from '../frame/PageEventsContext';
import { AccountUnreadAfterSignIn, BootScreen, FailureScreen, SignInScreen } from './StartupScreens';

// `stopped`: the failure came after start-up, the service having run in this session.
// `preparing`: the desktop is still preparing the service for its first start.
// `unresponsive`: the service stopped answering in time but its process lives; it is checked on.
type Shell = { kind: 'booting'; preparing?: boolean } | { kind: 'failed'; failure: StartupFailure; stopped?: boolean; unresponsive?: boolean } | { kind: 'running' };

export function App() {
  const { setProduct } = useLocale();
  const [shell, setShell] = useState<Shell>({ kind: 'booting' });
  const [round, setRound] = useState(0);
  const [watchRound, setWatchRound] = useState(0);
  const [status, setStatus] = useState<AccountStatus | null>(null);
  // Whether the frame was entered with a good status. A later answer that is not ok (a policy the
  // service could not read) is shown by the views, not by tearing the frame and its typed work down;
  // only losing the sign-in leaves it.
  const [admitted, setAdmitted] = useState(false);
  const [health, setHealth] = useState<HealthAnswer | null>(null);
  // Whether the frame has been shown in this page: a later stop of the service keeps it.
  const [entered, setEntered] = useState(false);
  const enteredRef = useRef(false);
  const [startupBrand, setStartupBrand] = useState<StartupBrand | null>(initialStartupBrand);
  const statusRequest = useRef(0);
  const [events] = useState(() => new PageEvents());
  // The email typed on the sign-in screen, kept while the failure screen covers a stopped service.
  const signInEmail = useState('');
  const setSignInEmail = signInEmail[1];

  const acceptStatus = useCallback((next: AccountStatus) => {
    setStatus(next);
    setIdentity(accountKey(next));
    setStartupBrand((current) => reconcileStartupBrand(next, current));
    const theme = next.brand_policy?.theme;
    storeCompanyTheme(theme && (theme.mode === 'system' || theme.mode === 'light' || theme.mode === 'dark') ? { color: theme.color, mode: theme.mode } : null);
  }, []);

  // Waiting for the service; a retry starts a fresh round with a new deadline.
  useEffect(() => {
    const controller = new AbortController();
    setShell({ kind: 'booting' });
    waitForService<AccountStatus>(
      {
        health: (signal) => getHealth(signal),
        account: (signal) => getAccountStatus(false, signal),
        record: recordStartupEvent,
        now: () => performance.now(),
        sleep: pause,
        state: async () => {
          const state = await serviceState();
          if (state?.kind === 'ended') return { kind: 'ended', code: state.failure.code, detail: state.failure.detail };
          return state;
        },
        preparing: (on) => {
          if (!controller.signal.aborted) setShell({ kind: 'booting', preparing: on });
        },
      },
      controller.signal,
    )
      .then(async ({ health: answer, account }) => {
        // The booting screen is painted before the frame takes the page's thread.
        await afterFirstPaint();
        if (controller.signal.aborted) return;
        serviceAnswered();
        setHealth(answer);
        acceptStatus(account);
        // A restart that finds the policy not yet readable keeps the frame entered (the views say
        // so); only a lost sign-in leaves it, as with a refresh.
        setAdmitted((was) => account.signed_in && (was || account.ok));
        setShell({ kind: 'running' });
        setEntered(true);
        // Back after a restart: what the kept views show was read from the service before it
        // stopped, so they read it again (as after a policy refresh), keeping what was typed.
        if (enteredRef.current) events.emit('kelvanto:account-changed', 'policy');
        enteredRef.current = true;
      })
      .catch(async (error: unknown) => {
        if (controller.signal.aborted) return;
        const code = error instanceof StartupFailedError ? error.code : null;
        const detail = carriedText(error);
        const failure = await resolveFailure(code, detail);
        if (controller.signal.aborted) return;
        // The desktop's answers were lost for a minute, yet it is still preparing the service:
        // no failure, the wait goes on (the install's own time limit ends it).
        if (failure.code === PREPARING_CODE) setRound((r) => r + 1);
        else setShell({ kind: 'failed', failure });
      });
    return () => controller.abort(new DOMException('Start-up was cancelled.', 'AbortError'));
  }, [round, acceptStatus, events]);

  // After start-up: a request that cannot reach the service asks the desktop what became of
  // it, and a watch checks it now and then while the page is idle; a service that ended or
  // stopped answering brings the failure screen saying it stopped, with its repair and restart.
  const running = shell.kind === 'running';
  useEffect(() => {
    if (!running) return undefined;
    let live = true;
    let checking = false;
    let last = -Infinity;
    const stopped = (failure: StartupFailure, unresponsive = false) => {
      if (live) setShell({ kind: 'failed', failure, stopped: true, unresponsive });
    };
    const off = onServiceUnreachable(() => {
      if (checking || performance.now() - last < EXIT_CHECK_MS) return;
      checking = true;
      last = performance.now();
      void endedService().then((failure) => {
        checking = false;
        if (failure) stopped(failure);
      });
    });
    const watch = new AbortController();
    if (inDesktop()) {
      watchService({ health: (signal) => getHealth(signal), ended: endedService, sleep: pause }, watch.signal)
        .then(async (outcome) => {
          if (outcome.kind === 'ended') return stopped(outcome.failure);
          const failure = await resolveFailure(null, UNRESPONSIVE_DETAIL);
          // No service at all is a stop on its way to a restart (a plugin change), not a failure.
          if (failure.code === 'sidecar_not_running') {
            if (live) setWatchRound((n) => n + 1);
            return undefined;
          }
          return stopped(failure, true);
        })
        .catch(() => undefined);
    }
    return () => {
      live = false;
      off();
      watch.abort(new DOMException('The service watch was stopped.', 'AbortError'));
    };
  }, [running, watchRound]);

  // A service that stopped answering in time may only be slow: while its screen covers the
  // window the watch goes on, and the window comes back once it answers in time again (nothing
  // was restarted, so no work was lost).
  const unresponsive = shell.kind === 'failed' && shell.unresponsive === true;
  useEffect(() => {
    if (!unresponsive) return undefined;
    const watch = new AbortController();
    watchRecovery({ health: (signal) => getHealth(signal), ended: endedService, sleep: pause }, watch.signal)
      .then((outcome) => {
        if (watch.signal.aborted) return;
        setShell(outcome.kind === 'recovered' ? { kind: 'running' } : { kind: 'failed', failure: outcome.failure, stopped: true });
      })
      .catch(() => undefined);
    return () => watch.abort(new DOMException('The service watch was stopped.', 'AbortError'));
  }, [unresponsive]);

  const retry = useCallback(() => {
    setShell({ kind: 'booting' });
    // The desktop restarts the service on the thread that paints the window: the booting screen
    // is painted first, so the click is answered at once rather than by a frozen failure screen.
    const restart = () => afterNextPaint().then(() => invokeDesktop('restart_sidecar'));
    void restartThenWait(inDesktop() ? restart : null, () => setRound((r) => r + 1));
  }, []);

  const refreshStatus = useCallback(async (refresh = true) => {
    const ticket = ++statusRequest.current;
    const next = await getAccountStatus(refresh);
    // An older answer that arrives after a newer request was made is dropped.
    if (ticket === statusRequest.current) {
      acceptStatus(next);
      setAdmitted((was) => next.signed_in && (was || next.ok));
    }
    if (refresh) events.emit('kelvanto:account-changed', 'policy');
    return next;
  }, [acceptStatus, events]);

  const brand = useMemo(() => shownBrand(status, startupBrand), [status, startupBrand]);

  useEffect(() => {
    setProduct(brand.name ?? 'Kelvanto');
    document.title = brand.name ?? 'Kelvanto';
  }, [brand.name, setProduct]);

  const brandSignature = JSON.stringify([brand.name, brand.logo.length, brand.logo.slice(-32), brand.theme, brand.enterprise, status?.configured]);
  useEffect(() => {
    if (brand.name === null && status === null) return;
    syncDesktopBrand(brand);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [brandSignature]);

  // Keys typed on a screen over the frame must not reach a field hidden under it (the composer's
  // Enter would send), so the frame gives up the focus when it is covered.
  const frameHost = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (!running && focused instanceof HTMLElement && frameHost.current?.contains(focused)) focused.blur();
  }, [running]);

  const signedIn = status !== null && status.signed_in && admitted;
  // A password changed here signs the account out: the sign-in screen that replaces the frame says
  // why, until the next sign-in.
  const [signInNotice, setSignInNotice] = useState('');
  useEffect(() => events.on('kelvanto:account-changed', (change) => {
    if (change === 'password-changed') setSignInNotice('Password changed. Sign in again.');
  }), [events]);
  // Signed in, here or by a service that came back signed in: the email typed for sign-in is done
  // with, and the next sign-in screen (after a sign-out) starts empty.
  useEffect(() => {
    if (signedIn) setSignInEmail('');
  }, [signedIn, setSignInEmail]);
  // A service that stopped after the frame was entered covers the frame rather than replacing it:
  // the views, their typed text and chosen files are still there once the service is back.
  const covering = shell.kind === 'booting' ? <BootScreen name={brand.name} logo={brand.logo} preparing={shell.preparing} />
    : shell.kind === 'failed' ? <FailureScreen failure={shell.failure} onRetry={retry} stopped={shell.stopped} unresponsive={shell.unresponsive} /> : null;
  if (covering && !(entered && signedIn)) return covering;
  if (!signedIn) {
    return (
      <SignInScreen
        typed={signInEmail}
        notice={signInNotice}
        onSignIn={async (email, password) => {
          const result = await login(email, password);
          if (!result.ok) return result.error;
          setSignInNotice('');
          await refreshStatus(false).catch((e: unknown) => {
            throw new AccountUnreadAfterSignIn(e);
          });
          events.emit('kelvanto:account-changed', 'identity');
          return null;
        }}
      />
    );
  }
  return (
    <PageEventsProvider events={events}>
      {covering}
      <div className="frame-host" ref={frameHost} hidden={covering !== null}>
        {/* Another account (one the restarted service came back signed in as) gets a fresh frame:
            no view of the last account, with its data or typed work, is shown to it. */}
        <Frame key={accountKey(status)} status={status} health={health} brand={brand} refreshStatus={refreshStatus} covered={covering !== null} />
      </div>
    </PageEventsProvider>
  );
}
