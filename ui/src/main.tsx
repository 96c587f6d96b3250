import { createRoot } from 'react-dom/client';
import './styles.css';
import { App } from './frame/App';
import { applyStoredTheme } from './theme';

applyStoredTheme();
createRoot(document.getElementById('root')!).render(<App />);
