// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ProductRequestError } from '../api/errors';
import { LocaleProvider } from '../i18n/LocaleContext';
import { SearchDialog } from './SearchDialog';

describe('the search dialog', () => {
  afterEach(cleanup);

  // A list that could not be read has nothing to search: "No tasks found." would say the tasks
  // are not there.
  it.each([
    ['the list could not be read', new ProductRequestError({ status: 503, message: 'The session store is offline.' }), ['Could not load conversations.', 'HTTP 503'], 'No tasks found.'],
    ['the list is read and nothing matches', undefined, ['No tasks found.'], 'Could not load conversations.'],
  ])('when %s, says so', (_case, failure, shown, absent) => {
    localStorage.setItem('kelvanto:locale:v1', 'en-US');
    render(
      <LocaleProvider>
        <SearchDialog sessions={[]} failure={failure} label={() => ''} onOpen={() => undefined} onClose={() => undefined} />
      </LocaleProvider>,
    );
    fireEvent.change(screen.getByRole('textbox', { name: 'Search tasks' }), { target: { value: 'rota' } });
    const body = document.querySelector('.dialog-body')!.textContent ?? '';
    for (const text of shown) expect(body).toContain(text);
    expect(body).not.toContain(absent);
  });
});
