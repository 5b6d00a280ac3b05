import '@fontsource/manrope/400.css';
import '@fontsource/manrope/600.css';
import '@fontsource/manrope/700.css';
import './ui/styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LocaleProvider, useLocale } from './i18n/LocaleContext';
import { ErrorBoundary } from './ui/ErrorBoundary';
import { platform } from './platform/globals';
import { initialStartupBrand } from './startup/brand';
import { applyTheme, followSystemScheme } from './theme/theme';
import { App } from './app/App';

applyTheme();
followSystemScheme();
document.title = initialStartupBrand()?.brand.name ?? 'Kelvanto';
document.documentElement.dataset.platform = platform();

// A file dropped outside a drop area must never replace the page.
for (const type of ['dragover', 'drop'] as const) {
  window.addEventListener(type, (event) => event.preventDefault());
}

// The last guard: a failure outside any view still leaves a page with a way back.
function PageFailed() {
  const { t } = useLocale();
  return (
    <div className="screen">
      <section className="card failure" role="alert">
        <h1>{t('Something went wrong')}</h1>
        <p>{t('The page could not be shown. Reload it to continue.')}</p>
        <div className="actions">
          <button className="btn primary" onClick={() => window.location.reload()}>{t('Reload')}</button>
        </div>
      </section>
    </div>
  );
}

const root = document.getElementById('root');
if (!root) {
  throw new Error('The page has no #root element');
}
createRoot(root).render(
  <StrictMode>
    <LocaleProvider>
      <ErrorBoundary fallback={() => <PageFailed />}>
        <App />
      </ErrorBoundary>
    </LocaleProvider>
  </StrictMode>,
);
