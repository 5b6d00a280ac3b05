import { useState } from 'react';
import { presentFailure, scrubServiceMessage } from '../api/errors';
import { versionTag } from '../config';
import { useLocale } from '../i18n/LocaleContext';
import { invokeDesktop } from '../platform/bridge';
import { diagnosticsText, failureSentence, type StartupFailure } from '../startup/failure';
import { PLUGIN_CHANGE_ON_ITS_WAY, pluginChangeMarked } from '../startup/pluginChangeMark';
import { Icon } from '../ui/Icon';

// `preparing`: the first start installs what the assistant needs, which may take minutes.
export function BootScreen({ name, logo, preparing = false }: { name: string | null; logo: string; preparing?: boolean }) {
  const { t } = useLocale();
  // A page reloaded while a plugin change has the service stopped says why it waits.
  const [changing] = useState(pluginChangeMarked);
  return (
    <div className="screen" role="status" aria-live="polite">
      <div className="boot">
        {logo ? <img className="boot-logo" src={logo} alt="" /> : <div className="boot-mark">K</div>}
        <div style={{ display: 'flex', gap: 10, alignItems: 'center' }}>
          <div className="boot-spinner" />
          <span>{name ? t('Starting {product}…') : t('Starting…')}</span>
          <span className="version-tag">{versionTag()}</span>
        </div>
        {changing && <p className="boot-note">{t(PLUGIN_CHANGE_ON_ITS_WAY)}</p>}
        {preparing && <p className="boot-note">{t('Preparing the assistant for first use. This can take a few minutes.')}</p>}
      </div>
    </div>
  );
}

// `stopped`: the service had been running in this session, so it stopped rather than failed to start.
// `unresponsive`: its process still runs (it may only be slow), so this screen leaves by itself
// when it answers again, and a restart would end what it is working on.
export function FailureScreen({ failure, onRetry, stopped = false, unresponsive = false }: { failure: StartupFailure; onRetry(): void; stopped?: boolean; unresponsive?: boolean }) {
  const { t } = useLocale();
  // null until a copy was tried; false when the clipboard refused it.
  const [copied, setCopied] = useState<boolean | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [repairing, setRepairing] = useState(false);
  const [repairReport, setRepairReport] = useState<string | null>(null);
  const [repairError, setRepairError] = useState<string | null>(null);
  const sentence = failureSentence(failure.code, stopped);
  const repairable = failure.code === 'local_config_invalid' && (failure.repairable_files?.length ?? 0) > 0 && repairReport === null;

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(diagnosticsText(failure));
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };

  const repair = async () => {
    setRepairing(true);
    setRepairError(null);
    try {
      setRepairReport(await invokeDesktop<string>('repair_startup_configuration'));
      setConfirming(false);
    } catch {
      setRepairError(t('Repair could not finish. Keep the configuration files and contact support; do not delete them manually.'));
    } finally {
      setRepairing(false);
    }
  };

  return (
    <div className="screen">
      <section className="card failure" aria-labelledby="failure-title">
        <h1 id="failure-title">
          <Icon name="CircleExclamationPoint" size={22} />
          {stopped ? t('{product} stopped') : t("{product} couldn't start")}
        </h1>
        {sentence ? <p>{t(sentence)}</p> : null}
        {/* No service at all while a change a page before this one started may still run. */}
        {failure.code === 'sidecar_not_running' && pluginChangeMarked() ? <p>{t(PLUGIN_CHANGE_ON_ITS_WAY)}</p> : null}
        <p>{t('Send both startup log files to support. Try again preserves the current log as the previous log, then restarts the local service.')}</p>
        <dl className="diag">
          <dt>{t('Diagnostic code')}</dt>
          <dd data-testid="diag-code">{failure.code}</dd>
          <dt>{t('Local port')}</dt>
          <dd>{failure.port}</dd>
          <dt>{t('Service')}</dt>
          <dd>{failure.server_path}</dd>
          <dt>{t('Log file')}</dt>
          <dd>
            {failure.log_path}
            {failure.log_available ? '' : ` · ${t('not writable')}`}
          </dd>
          <dt>{t('Previous log')}</dt>
          <dd>{failure.previous_log_path}</dd>
          {failure.detail ? (
            <>
              <dt>{t('Detail')}</dt>
              <dd data-testid="diag-detail">{scrubServiceMessage(failure.detail, t)}</dd>
            </>
          ) : null}
        </dl>
        {repairable ? (
          <div className="notice warn">
            <strong>{t('Damaged configuration files')}</strong>
            <ul>
              {failure.repairable_files!.map((file) => (
                <li key={file}>{file}</li>
              ))}
            </ul>
            {confirming ? (
              <>
                <p>
                  {t(
                    'Repair backs up these files and recreates their defaults after restart. You may need to sign in and configure local settings again. Local product preferences and metadata in these files will reset. Conversation logs and workspace files are preserved.',
                  )}
                </p>
                <div className="actions">
                  <button className="btn" onClick={() => setConfirming(false)} disabled={repairing}>
                    {t('Cancel')}
                  </button>
                  <button className="btn primary" onClick={() => void repair()} disabled={repairing}>
                    {repairing ? t('Backing up…') : t('Confirm backup and repair')}
                  </button>
                </div>
              </>
            ) : (
              <button className="btn" onClick={() => setConfirming(true)}>
                {t('Back up and repair')}
              </button>
            )}
          </div>
        ) : null}
        {repairReport !== null ? (
          <div className="notice info">
            <div>{t('Original files backed up. Restart the local service to continue.')}</div>
            <div>{repairReport}</div>
          </div>
        ) : null}
        {repairError ? <div className="notice error">{repairError}</div> : null}
        {unresponsive ? (
          <div className="notice warn" role="status">
            <div>{t('{product} keeps checking the local service and closes this screen when it answers again.')}</div>
            <div>{t('Try again restarts the local service and ends the work it is running.')}</div>
          </div>
        ) : null}
        {copied === false ? <div className="notice error" role="status">{t('Could not copy the diagnostics. Select them above and copy them by hand.')}</div> : null}
        <div className="actions">
          <button className="btn primary" onClick={onRetry}>
            <Icon name="RefreshCw" size={16} />
            {repairReport !== null ? t('Restart local service') : t('Try again')}
          </button>
          <button className="btn" onClick={() => void copy()}>
            <Icon name={copied === true ? 'Check' : 'Copy'} size={16} />
            {copied === true ? t('Copied') : t('Copy diagnostics')}
          </button>
        </div>
      </section>
    </div>
  );
}

const SIGN_IN_FAILED = 'Sign-in failed. Check your details and try again.';
const STATUS_UNREAD = 'You are signed in, but your account could not be loaded. Try again.';

// The service accepted the sign-in, and the account's status could not be read after it: the
// details were right, and the screen must not say otherwise.
export class AccountUnreadAfterSignIn extends Error {
  override readonly cause: unknown;
  constructor(cause: unknown) {
    super(STATUS_UNREAD);
    this.name = 'AccountUnreadAfterSignIn';
    this.cause = cause;
  }
}

// `onSignIn` answers null on success, else the service's own reason (or nothing). `typed` keeps
// the email where the screen's owner holds it, so that it outlives the screen (a service that
// stops meanwhile replaces it with the failure screen); the password is never kept.
// `notice` is the page's own sentence on why the sign-in screen is shown (the password was changed).
export function SignInScreen({ onSignIn, typed, notice }: { onSignIn(email: string, password: string): Promise<string | null | undefined>; typed?: [string, (email: string) => void]; notice?: string }) {
  const { t, serviceText } = useLocale();
  const own = useState('');
  const [email, setEmail] = typed ?? own;
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="screen">
      <form
        className="card signin"
        onSubmit={(event) => {
          event.preventDefault();
          setBusy(true);
          setError(null);
          onSignIn(email, password)
            .then((failure) => setError(failure === null ? null : serviceText(failure, SIGN_IN_FAILED)))
            .catch((reason: unknown) => setError(reason instanceof AccountUnreadAfterSignIn
              ? presentFailure(STATUS_UNREAD, reason.cause, t)
              : presentFailure(SIGN_IN_FAILED, reason, t)))
            .finally(() => setBusy(false));
        }}
      >
        <div className="boot-mark" style={{ width: 44, height: 44, fontSize: 20 }}>
          K
        </div>
        <h1>{t('Sign in to {product}')}</h1>
        <p className="muted">{t('Sign in with your employee account to access the features assigned to you.')}</p>
        <label className="field">
          {t('Email')}
          <input type="email" autoComplete="username" value={email} onChange={(e) => setEmail(e.target.value)} required />
        </label>
        <label className="field">
          {t('Password')}
          <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} required />
        </label>
        {error ? <div className="notice error">{error}</div> : notice ? <div className="notice" role="status">{t(notice)}</div> : null}
        <button className="btn primary" type="submit" disabled={busy} style={{ justifyContent: 'center' }}>
          {t('Sign in')}
        </button>
      </form>
    </div>
  );
}
