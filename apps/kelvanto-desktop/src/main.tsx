import '@fontsource/manrope/400.css';
import '@fontsource/manrope/600.css';
import '@fontsource/manrope/700.css';
import './ui/styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LocaleProvider } from './i18n/LocaleContext';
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

const root = document.getElementById('root');
if (!root) {
  throw new Error('The page has no #root element');
}
createRoot(root).render(
  <StrictMode>
    <LocaleProvider>
      <App />
    </LocaleProvider>
  </StrictMode>,
);
