import { configure } from '@testing-library/dom';

// Rendered tests wait for what a view shows; on a machine busy with builds and browsers a
// second is not always enough, and a longer wait costs a passing test nothing.
configure({ asyncUtilTimeout: 5000 });
