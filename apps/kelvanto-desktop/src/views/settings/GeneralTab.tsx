// Settings → General: language, theme, the desktop's own behaviour, account, phone link, company
// control, trusted workspaces, conversation folders, updates and the file organizer.
import { useEffect, useState } from 'react';
import { getSettings, postLocale } from '../../api/endpoints';
import { presentFailure } from '../../api/errors';
import { useFrame } from '../../frame/FrameContext';
import { usePageEvents } from '../../frame/PageEventsContext';
import { SIGN_OUT_FAILED, signOut } from '../../frame/signOut';
import { useUpdate } from '../../frame/UpdateContext';
import { useLocale } from '../../i18n/LocaleContext';
import { usePageDialogs } from '../../ui/PageDialog';
import type { Locale } from '../../i18n/locale';
import type { HealthAnswer } from '../../startup/waitForService';
import { canInvoke } from '../../platform/bridge';
import { FILE_CHOOSER_FAILED, getAutostart, getKeepAwake, pickFolder, setAutostart, setKeepAwake } from '../../native/desktop';
import { readStored } from '../../platform/storage';
import { THEME_KEY, applyTheme, effectiveChoice, readCompanyTheme, saveThemeChoice, type ThemeChoice } from '../../theme/theme';
import { buttonLabel, canCheck, updateFailureText } from '../../native/update';
import { validUntil } from './account';
import { OrganizerCard } from './OrganizerCard';
import { QrCode } from './QrCode';
import { failureMessage, LoadFailure, Notice, SETTINGS_FAILURE, useChange, type Message } from './Notice';
import { PASSWORD_FAILED_MESSAGE, passwordProblem } from './password';
import {
  changePassword, createPairing, getDeviceLink, getTrustedWorkspaces, revokePhone, revokeTrust, setContextBar, setDeviceLink,
  setScratchBase, type DeviceLink,
} from './settingsApi';
import { Switch } from './Switch';
import { useLoad } from './useLoad';

function storedTheme(): ThemeChoice {
  return effectiveChoice(readStored(THEME_KEY), readCompanyTheme());
}

function LanguageCard() {
  const { t, locale, setLocale } = useLocale();
  // Storing the language also renames the tray menu; the service is told as well.
  const change = (next: Locale) => {
    setLocale(next);
    void postLocale(next).catch(() => undefined);
  };
  return (
    <section className="card panel settings-card" data-card="language">
      <h2>{t('Language')}</h2>
      <div className="segmented" role="group" aria-label={t('Language')}>
        <button className={locale === 'zh-CN' ? 'on' : ''} aria-pressed={locale === 'zh-CN'} onClick={() => change('zh-CN')}>{t('Chinese')}</button>
        <button className={locale === 'en-US' ? 'on' : ''} aria-pressed={locale === 'en-US'} onClick={() => change('en-US')}>English</button>
      </div>
    </section>
  );
}

function ThemeCard() {
  const { t } = useLocale();
  const [choice, setChoice] = useState<ThemeChoice>(storedTheme);
  const choose = (next: ThemeChoice) => {
    saveThemeChoice(next);
    applyTheme();
    setChoice(next);
  };
  const options: Array<[ThemeChoice, string]> = [['auto', 'Auto'], ['light', 'Light'], ['dark', 'Dark']];
  return (
    <section className="card panel settings-card" data-card="theme">
      <h2>{t('Theme')}</h2>
      <div className="segmented" role="group" aria-label={t('Theme')}>
        {options.map(([key, label]) => (
          <button key={key} className={choice === key ? 'on' : ''} aria-pressed={choice === key} onClick={() => choose(key)}>{t(label)}</button>
        ))}
      </div>
      <p className="muted small">{t('Auto follows your system appearance.')}</p>
    </section>
  );
}

const AUTOSTART_FAILED = 'Could not change Open at login.';
const KEEP_AWAKE_FAILED = 'Could not change Keep this system awake.';
const SETTING_KEPT = 'The system kept the previous setting.';

// Open at login and keep-awake: each box shows what the native side answered, and a change the
// native side did not make says so instead of quietly snapping back.
function AlwaysOnCard() {
  const { t } = useLocale();
  const [autostart, setAutostartShown] = useState(false);
  const [awake, setAwake] = useState(false);
  const [failure, setFailure] = useState('');
  useEffect(() => {
    void getAutostart().then(setAutostartShown);
    void getKeepAwake().then(setAwake);
  }, []);
  const change = (on: boolean, apply: (on: boolean) => Promise<boolean>, show: (on: boolean) => void, sentence: string) => {
    setFailure('');
    apply(on).then(
      (now) => {
        show(now);
        if (now !== on) setFailure(`${t(sentence)}\n${t(SETTING_KEPT)}`);
      },
      (error: unknown) => setFailure(presentFailure(sentence, error, t)),
    );
  };
  return (
    <section className="card panel settings-card" data-card="always-on">
      <h2>{t('Always-on')}</h2>
      <Switch
        label={t('Open at login')}
        hint={t('Launch Kelvanto automatically when you sign in.')}
        checked={autostart}
        onChange={(on) => change(on, setAutostart, setAutostartShown, AUTOSTART_FAILED)}
      />
      <Switch
        label={t('Keep this system awake')}
        hint={t('Prevent idle sleep while long local tasks are running.')}
        checked={awake}
        onChange={(on) => change(on, setKeepAwake, setAwake, KEEP_AWAKE_FAILED)}
      />
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
    </section>
  );
}

// The engine every conversation runs on: unreachable without a health answer, missing when the
// service reports its harness absent.
function engineText(health: HealthAnswer | null): string {
  if (!health) return 'Could not reach the local Kelvanto runtime.';
  if (health.harness === 'missing') return 'Tessaron Harness is missing. Reinstall Kelvanto to restore the required Agent engine.';
  return 'All conversations run on the pinned Tessaron Harness profile.';
}

function EngineCard() {
  const { t } = useLocale();
  const { health } = useFrame();
  return (
    <section className="card panel settings-card" data-card="engine">
      <h2>{t('Agent engine')}</h2>
      <p className="muted small">{t(engineText(health))}</p>
    </section>
  );
}

function AccountCard() {
  const { t, locale } = useLocale();
  const { status, refreshStatus } = useFrame();
  const events = usePageEvents();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [result, setResult] = useState<Message>(null);
  const [busy, setBusy] = useState(false);

  const leave = async () => {
    setResult(null);
    // Still signed in after a failure: said here, not taken for a sign-out.
    await signOut(events, refreshStatus).catch((error: unknown) => setResult(failureMessage(error, SIGN_OUT_FAILED)));
  };

  // A refresh that could not reach the service says so, rather than leave the old details looking current.
  const refresh = async () => {
    setResult(null);
    // The error path in full: the status read's own error text is the page's, not the service's.
    await refreshStatus(true).catch((error: unknown) => setResult({ text: presentFailure(SETTINGS_FAILURE, error, t), error: true }));
  };

  const submit = async () => {
    const problem = passwordProblem(current, next);
    if (problem) {
      setResult({ text: problem, error: true });
      return;
    }
    setBusy(true);
    const outcome = await changePassword(current, next);
    setBusy(false);
    if (outcome.kind === 'changed') {
      setCurrent('');
      setNext('');
      setResult({ text: 'Password changed. Sign in again.', error: false });
      events.emit('kelvanto:account-changed', 'password-changed');
      void refreshStatus(false).catch(() => undefined);
    } else {
      if (outcome.kind === 'unconfirmed') {
        events.emit('kelvanto:account-changed', 'password-unconfirmed');
        // The service may have signed this client out: the account shown is read again.
        void refreshStatus(false).catch(() => undefined);
      }
      // An unconfirmed or overtaken change is the page's own sentence; a refusal carries the service's reason.
      setResult(outcome.kind === 'failed' ? { text: PASSWORD_FAILED_MESSAGE, service: outcome.message, error: true } : { text: outcome.message, error: true });
    }
  };

  const account = status.account;
  return (
    <section className="card panel settings-card" data-card="account">
      <h2>{t('Kelvanto account')}</h2>
      <p className="muted small">{t('Your employee account determines your assigned modules and model access. Company model API keys are never stored in this client.')}</p>
      <dl className="facts">
        <dt>{t('Signed in as')}</dt>
        <dd>{account ? `${account.display_name} · ${account.email}` : '—'}</dd>
        <dt>{t('Enterprise role')}</dt>
        <dd>{status.entitlement?.plan || '—'}</dd>
        <dt>{t('Knowledge scopes')}</dt>
        <dd>{status.entitlement?.knowledge_scopes.length ? status.entitlement.knowledge_scopes.join(', ') : '—'}</dd>
        <dt>{t('Enterprise managed model')}</dt>
        <dd>{status.access_granted ? t('Assigned by your company') : '—'}</dd>
        <dt>{t('Valid until')}</dt>
        <dd>{validUntil(status.entitlement?.valid_until ?? '', locale)}</dd>
      </dl>
      <div className="actions">
        <button className="btn" onClick={() => void refresh()}>{t('Refresh subscription')}</button>
        <button className="btn" onClick={() => void leave()}>{t('Sign out')}</button>
      </div>
      <h3>{t('Change client password')}</h3>
      <div className="vform-row">
        <label className="field">
          {t('Current password')}
          <input type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </label>
        <label className="field">
          {t('New password')}
          <input type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
        </label>
      </div>
      <div className="actions">
        <button className="btn" disabled={busy} onClick={() => void submit()}>{t('Change password')}</button>
      </div>
      <Notice message={result} />
    </section>
  );
}

const PAIRING_VALID_MS = 5 * 60 * 1000;

function PhoneCard() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  // The link as read (a read that failed says so with a retry), then as each change left it.
  const loaded = useLoad(getDeviceLink, SETTINGS_FAILURE);
  const [changed, setLink] = useState<DeviceLink | null>(null);
  const link = changed ?? loaded.data;
  const [pairing, setPairing] = useState<{ code: string; url: string } | null>(null);
  const [expired, setExpired] = useState(false);
  // One change at a time: a second click while one runs would make a second pairing code (the
  // first one shown being no longer the last) or race the switch against itself.
  const change = useChange();
  const busy = change.busy;

  // A pairing code is valid for 5 minutes: after that it leaves the screen rather than fail a scan.
  useEffect(() => {
    if (!pairing) return;
    const timer = setTimeout(() => {
      setPairing(null);
      setExpired(true);
    }, PAIRING_VALID_MS);
    return () => clearTimeout(timer);
  }, [pairing]);

  // A change whose answer was lost may have been made (phone access turned on, a phone removed):
  // the link read again shows what the service holds, beside the failure.
  const run = (work: () => Promise<void>) => void change.run(async () => {
    try {
      await work();
    } catch (e) {
      const now = await getDeviceLink().catch(() => null);
      if (now) setLink(now);
      throw e;
    }
  });

  return (
    <section className="card panel settings-card" data-card="phone">
      <h2>{t('Phone remote control')}</h2>
      <p className="muted small">{t('Continue your computer conversations and approvals from your phone. Tasks and files still stay on this computer.')}</p>
      {link ? (
        <>
          <Switch label={t('Allow phone access')} checked={link.enabled} disabled={busy} onChange={(on) => run(async () => setLink(await setDeviceLink(on)))} />
          <div className="actions">
            <button className="btn" disabled={busy} onClick={() => run(async () => {
              setExpired(false);
              setPairing(await createPairing());
              setLink({ ...link, enabled: true });
            })}>
              {t(link.enabled ? 'Show pairing code' : 'Enable and show code')}
            </button>
          </div>
          {pairing ? (
            <div className="pairing">
              <QrCode value={pairing.url} label={t('Pairing code')} />
              <div>
                <div className="pairing-code">{pairing.code}</div>
                <div className="muted small">{t('Scan with Kelvanto on your phone within 5 minutes.')}</div>
              </div>
            </div>
          ) : expired ? (
            <div className="muted small" role="status">{t('The pairing code expired. Show a new one to pair a phone.')}</div>
          ) : null}
          <h3>{t('Authorized phones')}</h3>
          {link.paired.length === 0 ? <div className="muted small">{t('No phones are authorized.')}</div> : null}
          {link.paired.map((phone) => (
            <div key={phone.id} className="vrow settings-row">
              <div className="vrow-main">{phone.name}</div>
              <button className="btn small danger" disabled={busy} onClick={async () => {
                if (!(await dialogs.confirm(t("Remove this phone's access to this computer?"), 'Remove'))) return;
                run(async () => {
                  try {
                    await revokePhone(phone.id);
                  } catch (e) {
                    // A removal whose answer was lost may have been carried out (and its retry would
                    // then name no phone): the link read again tells.
                    const now = await getDeviceLink().catch(() => null);
                    if (now === null || now.paired.some((p) => p.id === phone.id)) throw e;
                  }
                  setLink({ ...link, paired: link.paired.filter((p) => p.id !== phone.id) });
                });
              }}>{t('Remove')}</button>
            </div>
          ))}
          {link.fallbackUrl ? (
            <>
              <h3>{t('Browser fallback')}</h3>
              <div className="vrow settings-row">
                <code className="vrow-main">{link.fallbackUrl}</code>
                <button className="btn small" onClick={() => void navigator.clipboard?.writeText(link.fallbackUrl).catch(() => undefined)}>{t('Copy address')}</button>
              </div>
            </>
          ) : null}
        </>
      ) : null}
      <LoadFailure loaded={loaded} />
      <Notice message={change.message} />
      {dialogs.element}
    </section>
  );
}

const APPROVALS: ReadonlyArray<[string, string]> = [
  ['command_execution', 'Command execution'], ['file_changes', 'File changes'], ['external_sending', 'External sending'],
];

// The approvals the company's policy requires, in a fixed order; unknown kinds are not shown.
function approvalNames(required: readonly string[] | undefined): string[] {
  return APPROVALS.filter(([key]) => required?.includes(key)).map(([, name]) => name);
}

function CompanyCard() {
  const { t } = useLocale();
  const { status } = useFrame();
  return (
    <section className="card panel settings-card" data-card="company">
      <h2>{t('Company control')}</h2>
      {!status.configured ? (
        <p className="muted small">{t('Not enrolled — local settings apply on this computer.')}</p>
      ) : status.member_policy === null ? (
        <p className="muted small">{t('Company policy is not loaded. Refresh the subscription or check the control service.')}</p>
      ) : (
        <p className="muted small">{t('Approval required:')} {approvalNames(status.member_policy.approval_required).map((name) => t(name)).join(' · ') || '—'}</p>
      )}
    </section>
  );
}

function WorkspacesCard() {
  const { t } = useLocale();
  const dialogs = usePageDialogs();
  const [paths, setPaths] = useState<string[] | null>(null);
  const [error, setError] = useState('');
  // A list that could not be read is a failure with a retry, never "none trusted".
  const [loadFailure, setLoadFailure] = useState('');
  const [round, setRound] = useState(0);
  useEffect(() => {
    const abort = new AbortController();
    setLoadFailure('');
    getTrustedWorkspaces(abort.signal).then(setPaths, (e: unknown) => {
      if (abort.signal.aborted) return;
      setPaths(null);
      setLoadFailure(presentFailure('Could not load the trusted workspaces.', e, t));
    });
    return () => abort.abort();
  }, [round, t]);
  const revoke = async (path: string) => {
    if (!(await dialogs.confirm(t('Revoke command trust for {path}?', { path })))) return;
    // Each revoke says how it ended: a failure before it does not stay up after it, and a failure
    // carries its reason.
    setError('');
    revokeTrust(path).then(() => setPaths((list) => (list ?? []).filter((p) => p !== path)), (e: unknown) => setError(presentFailure('Could not revoke trust.', e, t)));
  };
  return (
    <section className="card panel settings-card" data-card="trusted">
      <h2>{t('Trusted workspaces')}</h2>
      {loadFailure ? (
        <div className="notice error" role="alert">
          {loadFailure}{' '}
          <button className="btn small" onClick={() => setRound((r) => r + 1)}>{t('Retry')}</button>
        </div>
      ) : null}
      {paths !== null && paths.length === 0 ? <div className="muted small">{t('No workspaces are trusted.')}</div> : null}
      {(paths ?? []).map((path) => (
        <div key={path} className="vrow settings-row">
          <code className="vrow-main">{path}</code>
          <button className="btn small" onClick={() => revoke(path)}>{t('Revoke')}</button>
        </div>
      ))}
      {error ? <div className="notice error" role="status">{error}</div> : null}
      {dialogs.element}
    </section>
  );
}

function FoldersCard() {
  const { t } = useLocale();
  // Off until the service says otherwise is as wrong as on: the switch waits for its answer, and
  // a read that failed says so with a retry instead of showing a state nobody read.
  const settings = useLoad(getSettings, 'Could not load the settings.');
  const [chosen, setBar] = useState<boolean | null>(null);
  const contextBar = chosen ?? settings.data?.context_bar ?? null;
  const [barFailure, setBarFailure] = useState('');
  // One save at a time: a second flip while the first is on its way could be undone to the wrong
  // side by the first one's failure.
  const bar = useChange();
  // A failed chooser keeps its reason, shown after `text`.
  const [message, setMessage] = useState<{ text: string; error: boolean; failure?: { reason: unknown } } | null>(null);
  const pick = async () => {
    setMessage(null);
    let path: string | null;
    try {
      // In a browser the local service shows its own folder chooser.
      path = await pickFolder();
    } catch (reason) {
      return setMessage({ text: FILE_CHOOSER_FAILED, error: true, failure: { reason } });
    }
    if (!path) return;
    setScratchBase(path).then(
      () => setMessage({ text: 'Saved. New conversations will use this location.', error: false }),
      () => setMessage({ text: 'Could not use that location.', error: true }),
    );
  };
  return (
    <section className="card panel settings-card" data-card="folders">
      <Switch label={t('Show the context window bar')} checked={contextBar ?? true} disabled={contextBar === null || bar.busy} onChange={(on) => {
        setBarFailure('');
        void bar.run(async () => {
          setBar(on);
          try {
            await setContextBar(on);
          } catch (error) {
            setBarFailure(presentFailure('Could not save the context window bar setting.', error, t));
            // The answer may have been lost after the service saved it: the switch shows what the
            // service holds, or the side it was on when that cannot be read.
            const held = await getSettings().then((read) => read.context_bar, () => undefined);
            setBar(held ?? !on);
          }
        });
      }} />
      <LoadFailure loaded={settings} />
      {barFailure ? <div className="notice error" role="alert">{barFailure}</div> : null}
      <h3>{t('Conversation folders')}</h3>
      <p className="muted small">{t('Each conversation gets its own folder under this location. Existing conversations keep their current folder; you can grant access to more folders inside any conversation.')}</p>
      <div className="actions">
        <button className="btn" onClick={() => void pick()}>{t('Pick a folder')}</button>
      </div>
      {message ? (
        <div className={message.error ? 'notice error' : 'notice info'} role="status">
          {message.failure ? presentFailure(message.text, message.failure.reason, t) : t(message.text)}
        </div>
      ) : null}
    </section>
  );
}

export function UpdatesCard() {
  const { t, serviceText } = useLocale();
  const update = useUpdate();
  if (!update) return null;
  const { controller, state } = update;
  const differs = state.channel !== null && state.channel.channel !== state.channel.active_channel;
  const button = buttonLabel(state);
  const failure = updateFailureText(state, t);
  return (
    <section className="card panel settings-card" data-card="updates">
      <h2>{t('Updates')}</h2>
      {state.installFailure ? <div className="notice error" role="alert">{serviceText(state.installFailure, 'The last update could not be installed.')}</div> : null}
      {state.channelError ? (
        <div className="notice error">
          {t('Could not load or save update preferences. Please retry.')}{' '}
          <button className="btn small" onClick={() => void controller.loadChannel()}>{t('Retry')}</button>
        </div>
      ) : null}
      {state.channel?.can_switch ? (
        <div className="segmented" role="group" aria-label={t('Update channel')}>
          {(['stable', 'beta'] as const).map((channel) => (
            <button key={channel} className={state.channel?.channel === channel ? 'on' : ''} disabled={state.saving}
              onClick={() => void controller.chooseChannel(channel)}>
              {t(channel === 'stable' ? 'Official releases' : 'Test releases')}
            </button>
          ))}
        </div>
      ) : null}
      {differs ? (
        <p className="muted small">{t('Quit the app from the tray and reopen to apply. Your current version is kept until a newer release is available.')}</p>
      ) : state.update ? (
        <div className="actions">
          <button className="btn primary" disabled={button.disabled} title={t(button.hint, button.vars)} onClick={() => void controller.start()}>
            {t(button.label, button.vars)}
          </button>
          {failure ? <p className="muted small" role="alert" style={{ whiteSpace: 'pre-line' }}>{failure}</p> : null}
        </div>
      ) : (
        <div className="actions">
          <button className="btn" disabled={!canCheck(state) || state.phase === 'checking'} onClick={() => void controller.check()}>
            {t(state.phase === 'checking' ? 'Checking…' : 'Check for updates')}
          </button>
          {state.phase === 'none' ? <span className="muted small">{t("You're on the latest version.")}</span> : null}
          {state.phase === 'error' ? <span className="muted small">{t("Couldn't check right now — try again later.")}</span> : null}
        </div>
      )}
    </section>
  );
}

export function GeneralTab() {
  const desktop = canInvoke();
  return (
    <div className="settings-cards">
      <LanguageCard />
      <ThemeCard />
      {desktop ? <AlwaysOnCard /> : null}
      <EngineCard />
      <AccountCard />
      <PhoneCard />
      <CompanyCard />
      <WorkspacesCard />
      <FoldersCard />
      {desktop ? <UpdatesCard /> : null}
      {desktop ? <OrganizerCard /> : null}
    </div>
  );
}
