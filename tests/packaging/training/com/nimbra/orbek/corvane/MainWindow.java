package com.nimbra.orbek.corvane;

/** The main window: loaded by nothing but the way to it. */
final class MainWindow extends javax.swing.JFrame {
    private static final long serialVersionUID = 1L;

    MainWindow() {
        super("Velmora");
        add(new javax.swing.JLabel("Main window"));
        setSize(400, 300);
    }
}
