// The main area: the current view from the view table, and the mounted views kept hidden.
import { Suspense, useState, type ReactNode } from 'react';
import { useLocale } from '../i18n/LocaleContext';
import { ErrorBoundary } from '../ui/ErrorBoundary';
import { Icon } from '../ui/Icon';
import { PlaceholderView } from '../ui/PlaceholderView';
import { useFrame } from './FrameContext';
import { accountViewKey } from './navigation';
import type { Route, ViewKey } from './routes';
import { TopBar } from './TopBar';
import { MOUNTED_VIEWS, VIEW_TABLE } from './viewTable';

function Loading() {
  const { t } = useLocale();
  return <div className="view-loading muted">{t('Loading…')}</div>;
}

// What a view that failed to render leaves in its place: never a blank area, always a way on.
function ViewFailed({ retry }: { retry(): void }) {
  const { t } = useLocale();
  const { newTask } = useFrame();
  return (
    <div className="view-body">
      <div className="notice error" role="alert">
        <strong>
          <Icon name="CircleExclamationPoint" size={16} /> {t('Something went wrong')}
        </strong>
        <p>{t('This view could not be shown. Try again, or start a new task.')}</p>
        <div className="actions">
          <button className="btn primary" onClick={retry}>{t('Try again')}</button>
          <button className="btn" onClick={() => newTask()}>{t('New task')}</button>
        </div>
      </div>
    </div>
  );
}

function ViewSlot({ viewKey, route, hidden }: { viewKey: ViewKey; route: Route; hidden: boolean }) {
  const { status } = useFrame();
  const entry = VIEW_TABLE[viewKey];
  const View = entry.component;
  const denied = entry.access && !entry.access.allowed(status) ? entry.access : null;
  return (
    <div className={`view ${hidden ? 'view-hidden' : ''}`} data-view={viewKey}>
      {entry.ownTopBar && !denied ? null : <TopBar />}
      {denied ? (
        <div className="view-body">
          <PlaceholderView icon={denied.icon} title={denied.title} description={denied.message} panelTitle="Access required" panelText={denied.message} />
        </div>
      ) : (
        <ErrorBoundary resetKey={route} fallback={(retry) => (
          <>
            {entry.ownTopBar ? <TopBar /> : null}
            <ViewFailed retry={retry} />
          </>
        )}>
          {entry.ownTopBar ? (
            <View route={route} />
          ) : (
            <div className="view-body">
              <Suspense fallback={<Loading />}>
                <View route={route} />
              </Suspense>
            </div>
          )}
        </ErrorBoundary>
      )}
    </div>
  );
}

// `footer`: what stays under every view (the update control while the sidebar is collapsed).
export function MainArea({ footer = null }: { footer?: ReactNode }) {
  const { route, status } = useFrame();
  // The last route of each mounted view, so a hidden one keeps what it was opened with.
  const [kept, setKept] = useState<Partial<Record<ViewKey, Route>>>({});
  if (MOUNTED_VIEWS.includes(route.view) && kept[route.view] !== route) setKept((k) => ({ ...k, [route.view]: route }));
  const accountKey = accountViewKey(status);
  return (
    <main className="main">
      {MOUNTED_VIEWS.map((key) => {
        const last = key === route.view ? route : kept[key];
        return last ? <ViewSlot key={`${key}-${accountKey}`} viewKey={key} route={last} hidden={key !== route.view} /> : null;
      })}
      {MOUNTED_VIEWS.includes(route.view) ? null : <ViewSlot key={route.view} viewKey={route.view} route={route} hidden={false} />}
      {footer}
    </main>
  );
}
